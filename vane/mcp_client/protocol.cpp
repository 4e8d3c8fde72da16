/*
 * Builds the client's JSON-RPC messages as text and turns the server's "result" values into the
 * module's records. The encoders write each envelope by hand: the version member, then the id or
 * method, then optional members, with strings escaped by json::AppendString, so no intermediate
 * tree is built. The decoders take the parsed result by rvalue, move strings and values out of it,
 * and reset each array element once read. Each decoding failure reads "invalid <method> result:
 * <what>"; the one exception is an unknown protocol version.
 */
#include "vane/mcp_client/protocol.h"

#include <algorithm>

#include "vane/json/wire.h"

namespace vane::mcp {
namespace {

// The server's id is echoed on one line, and invalid UTF-8 in a string id is replaced rather than
// thrown on, so any id still yields text.
std::string IdText(const json::Value& id) { return id.dump(-1, ' ', false, json::Value::error_handler_t::replace); }

// Each message starts with the version member and a trailing comma, and the caller continues from
// there; for example, Envelope("\"id\":") followed by "7" gives {"jsonrpc":"2.0","id":7.
std::string Envelope(std::string_view first_member) {
  std::string out = "{\"jsonrpc\":\"2.0\",";
  out += first_member;
  return out;
}

// Empty params leave the member out, so a message without parameters has no "params" key at all.
void AppendParams(std::string& out, std::string_view params) {
  if (params.empty()) return;
  out += ",\"params\":";
  out += params;
}

vane::Error Invalid(std::string_view method, std::string_view what) {
  return vane::Error("invalid " + std::string(method) + " result: " + std::string(what));
}

// The string member `key` of `object`, moved out; empty when absent or null.
vane::Result<std::string> TakeText(json::Value& object, std::string_view key, std::string_view method) {
  // Absent and null both give "", so a decoder cannot tell a missing "description" from an empty
  // one.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::unexpected(Invalid(method, std::string(key) + " is not a string"));
  // The string is moved out of the caller's own tree, leaving an empty string in the member.
  return std::move(it->get_ref<std::string&>());
}

// The member `key` of `object`, moved out; nothing when absent or null.
std::optional<json::Value> TakeValue(json::Value& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return std::move(*it);
}

}  // namespace

// For example, EncodeRequest(3, "tools/list", "") gives
// {"jsonrpc":"2.0","id":3,"method":"tools/list"}.
std::string EncodeRequest(int64_t id, std::string_view method, std::string_view params) {
  std::string out = Envelope("\"id\":");
  out += std::to_string(id);
  out += ",\"method\":";
  json::AppendString(out, method);
  AppendParams(out, params);
  out += '}';
  return out;
}

std::string EncodeNotification(std::string_view method, std::string_view params) {
  std::string out = Envelope("\"method\":");
  json::AppendString(out, method);
  AppendParams(out, params);
  out += '}';
  return out;
}

// `result` is inserted verbatim, so it must already be valid JSON text.
std::string EncodeResult(const json::Value& id, std::string_view result) {
  std::string out = Envelope("\"id\":");
  out += IdText(id);
  out += ",\"result\":";
  out += result;
  out += '}';
  return out;
}

std::string EncodeError(const json::Value& id, int code, std::string_view message) {
  std::string out = Envelope("\"id\":");
  out += IdText(id);
  out += ",\"error\":{\"code\":";
  out += std::to_string(code);
  out += ",\"message\":";
  json::AppendString(out, message);
  out += "}}";
  return out;
}

std::string InitializeParams(const Implementation& client) {
  std::string out = "{\"protocolVersion\":";
  json::AppendString(out, kLatestProtocolVersion);
  out += ",\"capabilities\":{},\"clientInfo\":{\"name\":";
  json::AppendString(out, client.Name);
  out += ",\"version\":";
  json::AppendString(out, client.Version);
  out += "}}";
  return out;
}

// Members are written in the order name, arguments, _meta; "arguments" and "_meta" appear only
// when their optional holds a value.
std::string CallToolParamsText(const CallToolParams& params) {
  std::string out = "{\"name\":";
  json::AppendString(out, params.Name);
  if (params.Arguments) {
    out += ",\"arguments\":";
    json::AppendValue(out, *params.Arguments);
  }
  if (params.Meta) {
    out += ",\"_meta\":";
    json::AppendOrdered(out, *params.Meta);
  }
  out += '}';
  return out;
}

vane::Result<InitializeResult> DecodeInitializeResult(json::Value&& result) {
  constexpr std::string_view kMethod = "initialize";
  if (!result.is_object()) return std::unexpected(Invalid(kMethod, "not an object"));
  InitializeResult out;
  // An absent or null protocolVersion becomes "", which matches no known revision and fails below
  // with the message: server chose protocol version "".
  VANE_TRY(std::string version, TakeText(result, "protocolVersion", kMethod));
  if (std::ranges::find(kKnownProtocolVersions, version) == kKnownProtocolVersions.end()) {
    return vane::Fail("server chose protocol version \"" + version + "\", which this client does not know");
  }
  out.ProtocolVersion = std::move(version);
  // Without serverInfo, the server's name and version stay empty.
  if (auto info = TakeValue(result, "serverInfo")) {
    if (!info->is_object()) return std::unexpected(Invalid(kMethod, "serverInfo is not an object"));
    VANE_TRY(out.ServerInfo.Name, TakeText(*info, "name", kMethod));
    VANE_TRY(out.ServerInfo.Version, TakeText(*info, "version", kMethod));
  }
  return out;
}

vane::Result<ListToolsResult> DecodeListToolsResult(json::Value&& result, std::string_view message) {
  constexpr std::string_view kMethod = "tools/list";
  if (!result.is_object()) return std::unexpected(Invalid(kMethod, "not an object"));
  ListToolsResult out;
  auto tools = TakeValue(result, "tools");
  if (!tools || !tools->is_array()) return std::unexpected(Invalid(kMethod, "tools is not a list"));
  // The raw text of the same tools array is located in the message, and tools are paired with raw
  // elements by index; a tool with no raw counterpart gets no schema.
  const auto raw_tools = json::RawElements(json::RawMember(json::RawMember(message, "result"), "tools"));
  out.Tools.reserve(tools->size());
  for (size_t i = 0; i < tools->size(); ++i) {
    json::Value& item = (*tools)[i];
    if (!item.is_object()) return std::unexpected(Invalid(kMethod, "a tool is not an object"));
    Tool tool;
    VANE_TRY(tool.Name, TakeText(item, "name", kMethod));
    if (tool.Name.empty()) return std::unexpected(Invalid(kMethod, "a tool has no name"));
    VANE_TRY(tool.Description, TakeText(item, "description", kMethod));
    // The schema as the server wrote it, not rewritten from the tree.
    const std::string_view schema = i < raw_tools.size() ? json::RawMember(raw_tools[i], "inputSchema") : "";
    // Only the literal text null counts as null here, because the check compares raw text and not
    // a parsed value.
    if (!schema.empty() && schema != "null") tool.InputSchema = json::CompactRaw(schema);
    out.Tools.push_back(std::move(tool));
    // Resetting the element releases its remaining members as soon as its record is built.
    item = nullptr;  // let go of what is read
  }
  // Decoding continues after the array, so a non-string nextCursor fails the whole answer even
  // though its tools were read.
  VANE_TRY(out.NextCursor, TakeText(result, "nextCursor", kMethod));
  return out;
}

vane::Result<CallToolResult> DecodeCallToolResult(json::Value&& result) {
  constexpr std::string_view kMethod = "tools/call";
  if (!result.is_object()) return std::unexpected(Invalid(kMethod, "not an object"));
  CallToolResult out;
  if (auto content = TakeValue(result, "content")) {
    if (!content->is_array()) return std::unexpected(Invalid(kMethod, "content is not a list"));
    out.Content.reserve(content->size());
    for (auto& item : *content) {
      if (!item.is_object()) return std::unexpected(Invalid(kMethod, "a content item is not an object"));
      const auto type = item.find("type");
      if (type == item.end() || !type->is_string()) {
        return std::unexpected(Invalid(kMethod, "a content item has no type"));
      }
      ContentItem entry;
      // The type is copied rather than moved, because a non-text item is moved whole into Raw
      // below, type included.
      entry.Type = type->get<std::string>();
      if (entry.Type == "text") {
        const auto text = item.find("text");
        if (text == item.end() || !text->is_string()) {
          return std::unexpected(Invalid(kMethod, "a text item has no text"));
        }
        entry.Text = std::move(text->get_ref<std::string&>());
      } else {
        // A non-text item keeps every member, including "type", even though the same value is also
        // stored in Type.
        entry.Raw = std::move(item);
      }
      out.Content.push_back(std::move(entry));
      item = nullptr;  // let go of what is read
    }
  }
  // A null structuredContent is treated as absent.
  out.StructuredContent = TakeValue(result, "structuredContent");
  // When isError is absent, IsError stays false.
  if (auto is_error = TakeValue(result, "isError")) {
    if (!is_error->is_boolean()) return std::unexpected(Invalid(kMethod, "isError is not a boolean"));
    out.IsError = is_error->get<bool>();
  }
  if (auto meta = TakeValue(result, "_meta")) {
    if (!meta->is_object()) return std::unexpected(Invalid(kMethod, "_meta is not an object"));
    out.Meta = std::move(*meta);
  }
  return out;
}

}  // namespace vane::mcp
