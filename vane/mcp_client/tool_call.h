// One MCP tool call as a caller sees it, independent of any transport: the
// "tools/call" records and the interface a session implements
// (ClientSession); the payment library calls tools through it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vane/base/context.h"
#include "vane/base/error.h"
#include "vane/json/value.h"

namespace vane::mcp {

// "tools/call" parameters. Absent optionals are left out of the request.
// A transport writes `Arguments` with vane::json::AppendValue (keys sorted, numbers
// as doubles) and `Meta` with vane::json::AppendOrdered (members in their order,
// integers exact), so a payment in "_meta" goes out byte for byte as the
// library wrote it (vane/json/wire.h).
struct CallToolParams {
  std::string Name;                              // "name"
  std::optional<vane::json::Value> Arguments;    // "arguments": an object
  std::optional<vane::json::OrderedValue> Meta;  // "_meta": an object
};

// One content item of a tool result. Text items carry their text in `Text`;
// every other kind (image, audio, resource_link, resource) keeps its whole
// JSON object in `Raw` so nothing of the server's answer is lost.
struct ContentItem {
  std::string Type;       // "text", "image", "audio", "resource_link", "resource", ...
  std::string Text;       // the text of a text item
  vane::json::Value Raw;  // the item as received, for items other than text; null for text
};

// "tools/call" result.
struct CallToolResult {
  std::vector<ContentItem> Content;                    // "content", in the server's order
  std::optional<vane::json::Value> StructuredContent;  // "structuredContent": any JSON value
  bool IsError = false;                                // "isError"
  std::optional<vane::json::Value> Meta;               // "_meta": an object
};

class ToolCaller {
 public:
  virtual ~ToolCaller() = default;
  // Sends "tools/call" and returns the decoded result, or an error when the
  // request fails in transport or protocol.
  virtual vane::Result<CallToolResult> CallTool(const vane::Context& ctx, const CallToolParams& params) = 0;
};

}  // namespace vane::mcp
