// dialvane: a console chat assistant whose chat model calls the tools of one
// MCP server, paying for those that demand it.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruvo/mcp/client.h"
#include "vane/base/error.h"
#include "vane/mcp_client/client.h"
#include "vane/openai/chat.h"

namespace clients::dialvane {

// Start-up, then the chat loop until end of input or "quit"/"exit". Returns
// the first start-up error; the session is closed on every way out once it stands.
vane::Status run();

// The approval callback: prints the demand's first way to pay and approves it.
vane::Result<bool> approvePayment(const ruvo::PaymentRequiredContext& ctx);

// "[paid]" when the description mentions payment (any case) or holds "$"; else "[free]".
std::string_view ToolLabel(std::string_view description);
// The function tool offered to the chat model for one MCP tool; its parameters
// are the tool's input schema text as the server wrote it (null when absent).
vane::openai::Tool ToFunctionTool(const vane::mcp::Tool& tool);

// Reads console lines of at most kMaxLineBytes bytes, line feed included.
class LineReader {
 public:
  static constexpr size_t kMaxLineBytes = 65536;
  explicit LineReader(std::FILE* in) : in_(in) {}
  // The next line without its line end (a CR before the LF is dropped); absent
  // at the end of input, on a read failure and for an over-long line.
  std::optional<std::string> Next();

 private:
  std::FILE* in_;
};

// What the chat loop works with, all built at start-up.
struct Session {
  vane::openai::Client& chat;
  ruvo::RuvoMCPClient& tools;
  std::vector<vane::openai::Tool> functionTools;
  std::vector<vane::openai::ChatCompletionMessage> history;
};

// The chat loop: reads lines from `input` until the end or "quit"/"exit".
void ChatLoop(Session& session, LineReader& input);

}  // namespace clients::dialvane
