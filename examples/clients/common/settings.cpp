/*
 * Reads the start-up settings: LoadDotenv fills the environment from .env, RequiredSecret fails on
 * an unset or empty variable and registers the value with the console for redaction, and ServerUrl
 * falls back to the built-in address.
 */
#include "examples/clients/common/settings.h"

#include <cstdlib>

#include "examples/clients/common/console.h"
#include "vane/dotenv/dotenv.h"
#include "vane/settings.h"

namespace clients {
namespace {

// The variable's value; unset and empty read alike.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  // getenv returns null for an unset variable, which reads as "".
  return value ? value : "";
}

}  // namespace

void LoadDotenv() {
  if (!vane::dotenv::Load()) console::PrintLine("No .env file found, using environment variables");
}

vane::Result<std::string> RequiredSecret(const char* name) {
  std::string value = Env(name);
  if (value.empty()) return vane::Fail(std::string(name) + " environment variable is required");
  // Registered before it is returned, so every later outside text has it redacted.
  console::AddSecret(value);
  return value;
}

std::string ServerUrl() {
  std::string url = Env("MCP_SERVER_URL");
  return url.empty() ? vane::settings::kDefaultServerUrl : url;
}

}  // namespace clients
