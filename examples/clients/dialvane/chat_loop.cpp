// The chat loop: the user's lines go to the chat model with the whole
// conversation; the tool calls it asks for run through the paid-call client
// and their answers go back to it.
#include <string>

#include "dialvane.h"
#include "json/wire.h"

namespace dialvane {
namespace {

constexpr std::string_view kModel = "gpt-4o";
constexpr size_t kDisplayLimit = 200;

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool IsQuit(std::string_view line) {
  std::string lower(line);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "quit" || lower == "exit";
}

// The model's next message, or the request's error ("no choices" included).
vane::Result<openai::ChatCompletionMessage> Ask(Session& session) {
  const openai::ChatCompletionRequest request{.Model = std::string(kModel),
                                              .Messages = session.history,
                                              .Tools = session.functionTools,
                                              .ToolChoice = "auto"};
  auto reply = session.chat.CreateChatCompletion(vane::Context{}, request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return std::move(reply->Choices.front().Message);
}

void PrintRequestError(const vane::Error& error) { Print("\nError calling OpenAI: " + error.Text() + "\n\n"); }

// The arguments of one call: the JSON object in `text`, absent for the JSON
// null, and an empty object for anything else.
std::optional<nlohmann::json> ParseArguments(std::string_view text) {
  auto parsed = wire::ParseValue(text);
  if (!parsed) return nlohmann::json::object();
  if (parsed->is_null()) return std::nullopt;
  if (!parsed->is_object()) return nlohmann::json::object();
  return std::move(*parsed);
}

// Runs one tool call and returns the text the model gets as its answer.
std::string RunToolCall(Session& session, const openai::ToolCall& call) {
  const auto args = ParseArguments(call.Function.Arguments);
  Print("\n   Calling: " + call.Function.Name + "\n");
  Print("   Args: " + (args ? wire::Dump(*args) : std::string("null")) + "\n");

  auto result = session.tools.CallTool(vane::Context{}, call.Function.Name, args);
  if (!result) {
    Print("   Error: " + result.error().Text() + "\n");
    return "Error executing tool: " + result.error().Text();
  }
  if (result->PaymentMade && result->PaymentResponse) {
    PrintLine("   Payment settled!");
    if (!result->PaymentResponse->Transaction.empty())
      Print("      Transaction: " + result->PaymentResponse->Transaction + "\n");
    if (!result->PaymentResponse->Network.str().empty())
      Print("      Network: " + result->PaymentResponse->Network.str() + "\n");
  }
  std::string text = result->Content.empty() ? "No content returned" : std::move(result->Content.front().Text);
  if (text.size() <= kDisplayLimit) {
    Print("   Result: " + text + "\n");
  } else {
    Print("   Result: " + text.substr(0, kDisplayLimit) + "...\n");
  }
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
    Print("\n  [Turn " + std::to_string(turn) + "] LLM is calling " + std::to_string(message->ToolCalls.size()) +
          " tool(s)...\n");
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
  Print("\nBot: " + message->Content + "\n\n");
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
    Print("You: ");
    auto read = input.Next();
    if (!read) break;
    const std::string_view line = Trim(*read);
    if (line.empty()) continue;
    if (IsQuit(line)) {
      PrintLine("\nClosing connections...");
      break;
    }
    Converse(session, line);
  }
  PrintLine("Goodbye!\n");
}

}  // namespace dialvane
