// The JSON-RPC messages of the client and the decoding of the server's
// results. Internal to the module; pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "vane/base/error.h"
#include "vane/json/value.h"
#include "vane/mcp_client/client.h"

namespace vane::mcp {

// Revisions the client understands, newest first (the first is announced).
inline constexpr std::array<std::string_view, 4> kKnownProtocolVersions = {kLatestProtocolVersion, "2025-06-18",
                                                                           "2025-03-26", "2024-11-05"};

// A request; `params` is a JSON object's text, or empty for none.
std::string EncodeRequest(int64_t id, std::string_view method, std::string_view params);
// A notification; `params` as above.
std::string EncodeNotification(std::string_view method, std::string_view params);
// The answer to a server's request with id `id`: a result object's text, or an error.
std::string EncodeResult(const json::Value& id, std::string_view result);
std::string EncodeError(const json::Value& id, int code, std::string_view message);

// "initialize" parameters: the latest revision, no capabilities, the client's name and version.
std::string InitializeParams(const Implementation& client);
// "tools/call" parameters: "name", then "arguments" and "_meta" when present.
std::string CallToolParamsText(const CallToolParams& params);

struct InitializeResult {
  std::string ProtocolVersion;
  Implementation ServerInfo;
};

// Decoders of the "result" members; each takes the value over (strings are
// moved, not copied). Errors read "invalid <method> result: <what>".
vane::Result<InitializeResult> DecodeInitializeResult(json::Value&& result);
// `message` is the text of the JSON-RPC message that carried `result`: each
// tool's input schema is taken from it as the server wrote it (json::CompactRaw).
vane::Result<ListToolsResult> DecodeListToolsResult(json::Value&& result, std::string_view message);
vane::Result<CallToolResult> DecodeCallToolResult(json::Value&& result);

}  // namespace vane::mcp
