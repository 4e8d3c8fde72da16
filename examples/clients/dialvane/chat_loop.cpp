// The chat loop: the user's lines go to the chat model with the whole
// conversation; the tool calls it asks for run through the paid-call client
// and their answers go back to it.
#include <cstdint>
#include <string>

#include "examples/clients/common/console.h"
#include "examples/clients/dialvane/dialvane.h"
#include "vane/json/wire.h"

namespace clients::dialvane {
namespace {

constexpr std::string_view kModel = "gpt-4o";
constexpr size_t kDisplayLimit = 200;

// Length of the white space (ASCII or Unicode White_Space, in UTF-8) that
// starts `s`, or 0.
size_t LeadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (std::string_view(" \t\n\v\f\r").find(s[0]) != std::string_view::npos) return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (s.size() < 3) return 0;
  const uint32_t cp = (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
  if ((b(0) & 0xF0) != 0xE0 || (b(1) & 0xC0) != 0x80 || (b(2) & 0xC0) != 0x80) return 0;
  const bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
                     cp == 0x205F || cp == 0x3000;
  return space ? 3 : 0;
}

// `s` without white space at either end.
std::string_view Trim(std::string_view s) {
  while (size_t n = LeadingSpace(s)) s.remove_prefix(n);
  for (bool trimmed = true; trimmed && !s.empty();) {
    trimmed = false;
    for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      if (LeadingSpace(s.substr(s.size() - n)) == n) {
        s.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
  }
  return s;
}

bool IsQuit(std::string_view line) {
  std::string lower(line);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "quit" || lower == "exit";
}

// The model's next message, or the request's error ("no choices" included).
vane::Result<vane::openai::ChatCompletionMessage> Ask(Session& session) {
  const vane::openai::ChatCompletionRequest request{
      .Model = std::string(kModel), .Messages = session.history, .Tools = session.functionTools, .ToolChoice = "auto"};
  VANE_TRY(auto reply, session.chat.CreateChatCompletion(vane::Context{}, request));
  return std::move(reply.Choices.front().Message);
}

void PrintRequestError(const vane::Error& error) {
  console::Print("\nError calling OpenAI: " + console::Field(error.Text()) + "\n\n");
}

// The arguments of one call: the JSON object in `text`, absent for the JSON
// null, and an empty object for anything else.
std::optional<vane::json::Value> ParseArguments(std::string_view text) {
  auto parsed = vane::json::ParseValue(text);
  if (!parsed) return vane::json::Value::object();
  if (parsed->is_null()) return std::nullopt;
  if (!parsed->is_object()) return vane::json::Value::object();
  return std::move(*parsed);
}

// Runs one tool call and returns the text the model gets as its answer.
std::string RunToolCall(Session& session, const vane::openai::ToolCall& call) {
  const auto args = ParseArguments(call.Function.Arguments);
  console::Print("\n   Calling: " + console::Field(call.Function.Name) + "\n");
  console::Print("   Args: " + console::Field(args ? vane::json::Dump(*args) : std::string("null")) + "\n");

  auto result = session.tools.CallTool(vane::Context{}, call.Function.Name, args);
  if (!result) {
    console::Print("   Error: " + console::Field(result.error().Text()) + "\n");
    return "Error executing tool: " + result.error().Text();
  }
  if (result->PaymentMade && result->PaymentResponse) {
    const auto& receipt = *result->PaymentResponse;
    console::PrintLine("   Payment settled!");
    if (!receipt.Transaction.empty())
      console::Print("      Transaction: " + console::Field(receipt.Transaction) + "\n");
    if (!receipt.Network.str().empty())
      console::Print("      Network: " + console::Field(receipt.Network.str()) + "\n");
  }
  std::string text = result->Content.empty() ? "No content returned" : std::move(result->Content.front().Text);
  console::Print("   Result: " + console::Lines(text, kDisplayLimit, "...") + "\n");
  return text;
}

// One user line: the first request, the tool turns and the final answer.
void Converse(Session& session, std::string_view line) {
  session.history.push_back({.Role = "user", .Content = std::string(line)});
  auto message = Ask(session);
  if (!message) {
    PrintRequestError(message.error());
    session.history.pop_back();
    return;
  }
  bool inHistory = false;
  for (int turn = 1; !message->ToolCalls.empty(); ++turn) {
    console::Print("\n  [Turn " + std::to_string(turn) + "] LLM is calling " +
                   std::to_string(message->ToolCalls.size()) + " tool(s)...\n");
    session.history.push_back(*message);
    for (const auto& call : message->ToolCalls) {
      std::string answer = RunToolCall(session, call);
      session.history.push_back({.Role = "tool", .Content = std::move(answer), .ToolCallID = call.ID});
    }
    auto next = Ask(session);
    if (!next) {
      PrintRequestError(next.error());
      inHistory = true;
      break;
    }
    message = std::move(next);
  }
  if (message->Content.empty()) return;
  console::Print("\nBot: " + console::Lines(message->Content) + "\n\n");
  if (!inHistory) session.history.push_back(std::move(*message));
}

}  // namespace

std::optional<std::string> LineReader::Next() {
  std::string line;
  for (int c; (c = std::getc(in_)) != EOF;) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (line.size() + 1 >= kMaxLineBytes) return std::nullopt;  // no room left for the line feed
    line.push_back(static_cast<char>(c));
  }
  if (line.empty() || std::ferror(in_)) return std::nullopt;
  return line;
}

void ChatLoop(Session& session, LineReader& input) {
  for (;;) {
    console::Print("You: ");
    auto read = input.Next();
    if (!read) break;
    const std::string_view line = Trim(*read);
    if (line.empty()) continue;
    if (IsQuit(line)) {
      console::PrintLine("\nClosing connections...");
      break;
    }
    Converse(session, line);
  }
  console::PrintLine("Goodbye!\n");
}

}  // namespace clients::dialvane
