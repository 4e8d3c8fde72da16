// The chat loop: the user's lines go to the chat model with the whole
// conversation; the tool calls it asks for run through the paid-call client
// and their answers go back to it.
#include <algorithm>
#include <string>

#include "examples/clients/common/console.h"
#include "examples/clients/dialvane/dialvane.h"
#include "vane/base/utf8.h"
#include "vane/json/wire.h"

namespace clients::dialvane {
namespace {

constexpr std::string_view kModel = "gpt-4o";
constexpr size_t kDisplayLimit = 200;

// Unicode's White_Space.
bool IsSpace(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// `s` without white space at either end.
std::string_view Trim(std::string_view s) {
  size_t begin = s.size(), end = 0;  // of what is not white space
  for (size_t at = 0; at < s.size();) {
    const vane::utf8::Step step = vane::utf8::Next(s.substr(at));
    if (!step.valid || !IsSpace(step.cp)) {
      begin = std::min(begin, at);
      end = at + step.length;
    }
    at += step.length;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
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
      console::Print("      Transaction: " + console::ShortField(receipt.Transaction) + "\n");
    if (!receipt.Network.str().empty())
      console::Print("      Network: " + console::ShortField(receipt.Network.str()) + "\n");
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
