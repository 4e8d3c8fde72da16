// Reading the API's replies. Internal to the module; pure functions, exposed
// so that the fuzzing harness can reach them without a server.
#pragma once

#include <cstddef>
#include <string_view>

#include "vane/base/error.h"
#include "vane/openai/chat.h"

namespace vane::openai {

// Reads a 2xx reply `body`: its first choice, the message's JSON kept in Raw.
// Errors as CreateChatCompletion gives them ("chat completion returned ...");
// no error text holds `key`. The body, its tree and the message read from it
// stay within json::MemoryLimit(body.size()), with `spare` bytes of the body's
// buffer beyond its end counted as well; a reply that needs more is malformed.
vane::Result<ChatCompletionResponse> ReadReply(std::string_view body, std::string_view key, size_t spare = 0);

// The error for a reply with a status other than 2xx: "HTTP <status>: <the
// API's message or an excerpt of the body>" with an APIError detail; no text
// of it holds `key`.
vane::Error StatusError(long status, std::string_view body, std::string_view key);

}  // namespace vane::openai
