// Reads arbitrary bytes as the data of an MCP event: as the "endpoint" event,
// resolved against the stream's address, and as a JSON-RPC "message", decoded
// the way the client session decodes it. An endpoint that resolves stays on
// the server's origin; the answers to a server's request carry its id as sent;
// every decoded result keeps the promises of its decoder, and a tool's input
// schema text says what the parsed message says.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "vane/json/wire.h"
#include "vane/mcp_client/protocol.h"
#include "vane/mcp_client/url.h"

namespace {

using Value = vane::json::Value;

void CheckEndpoint(std::string_view data) {
  constexpr std::string_view kStream = "http://127.0.0.1:4022/sse";
  auto url = vane::mcp::ResolveEndpoint(kStream, data);
  if (!url) return;
  if (!url->starts_with("http://127.0.0.1:4022/")) std::abort();
  if (std::ranges::any_of(*url, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    std::abort();
  // What the client posts to resolves to itself.
  auto again = vane::mcp::ResolveEndpoint(kStream, *url);
  if (!again || *again != *url) std::abort();
}

// Our answer to a server's request parses and names the request's id.
void CheckAnswer(const std::string& answer, const Value& id) {
  auto value = vane::json::ParseValue(answer);
  if (!value || !value->is_object() || value->value("jsonrpc", "") != "2.0") std::abort();
  auto it = value->find("id");
  if (it == value->end() || *it != id) std::abort();
}

// A tool's schema text is compact and reads back as the tree's "inputSchema";
// it is absent exactly when that is absent or null.
void CheckSchema(const std::optional<std::string>& schema, const Value& tool) {
  const auto it = tool.find("inputSchema");
  if (it == tool.end() || it->is_null()) {
    if (schema) std::abort();
    return;
  }
  if (!schema || vane::json::CompactRaw(*schema) != *schema) std::abort();
  auto value = vane::json::ParseValue(*schema);
  if (!value || *value != *it) std::abort();
}

void CheckResult(const Value& result, std::string_view message) {
  if (auto init = vane::mcp::DecodeInitializeResult(Value(result))) {
    if (std::ranges::find(vane::mcp::kKnownProtocolVersions, init->ProtocolVersion) ==
        vane::mcp::kKnownProtocolVersions.end()) {
      std::abort();
    }
  }
  if (auto list = vane::mcp::DecodeListToolsResult(Value(result), message)) {
    for (size_t i = 0; i < list->Tools.size(); ++i) {
      if (list->Tools[i].Name.empty()) std::abort();
      CheckSchema(list->Tools[i].InputSchema, result.at("tools").at(i));
    }
  }
  if (auto call = vane::mcp::DecodeCallToolResult(Value(result))) {
    const auto content = result.find("content");
    const Value items = content != result.end() && content->is_array() ? *content : Value::array();
    if (call->Content.size() != items.size()) std::abort();
    for (size_t i = 0; i < call->Content.size(); ++i) {
      const auto& item = call->Content[i];
      if (Value(item.Type) != items[i].at("type")) std::abort();
      if (item.Type == "text" ? (Value(item.Text) != items[i].at("text") || !item.Raw.is_null())
                              : item.Raw != items[i]) {
        std::abort();
      }
    }
    if (call->Meta && !call->Meta->is_object()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckEndpoint(text);

  auto message = vane::json::ParseValue(text);
  if (!message || !message->is_object()) return 0;
  const Value& m = *message;
  if (auto id = m.find("id"); id != m.end() && m.contains("method")) {
    CheckAnswer(vane::mcp::EncodeResult(*id, "{}"), *id);
    CheckAnswer(vane::mcp::EncodeError(*id, -32601, "Method not found"), *id);
  }
  if (auto result = m.find("result"); result != m.end()) CheckResult(*result, text);
  return 0;
}
