// The settings both programs read at start-up: from the environment, filled
// from a .env file in the working directory for variables not already set.
#pragma once

#include <string>

#include "vane/base/error.h"

namespace clients {

// Fills the environment from .env; prints "No .env file found, using
// environment variables" when the file cannot be loaded.
void LoadDotenv();

// The secret setting `name` (a key), registered with the console so that no
// outside text shows it. Fails with "<name> environment variable is required"
// when it is unset or empty.
vane::Result<std::string> RequiredSecret(const char* name);

// MCP_SERVER_URL, or the built-in default address when it is unset or empty.
std::string ServerUrl();

}  // namespace clients
