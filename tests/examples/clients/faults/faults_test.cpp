// The two programs against misbehaving servers, each in a real process on
// loopback: every fault ends with the programs' own error text and exit
// status, no payment is ever sent twice, and nothing hangs. The texts of the
// causes are the modules' own (tested in tests/mcp_client and tests/openai);
// here they must reach the console intact, in the right place.
#include <atomic>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/examples/clients/faults/programs.h"

namespace faults {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The line of `out` that starts with `start` after a line break, without its line break.
std::string LineStarting(const std::string& out, std::string_view start) {
  const size_t at = out.find(std::string("\n").append(start));
  if (at == std::string::npos) return {};
  const size_t end = out.find('\n', at + 1);
  return out.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// The text `expected`, or any text that starts with it when not `exact`.
testing::Matcher<const std::string&> TextIs(const std::string& expected, bool exact) {
  if (exact) return testing::Eq(expected);
  return StartsWith(expected);
}

// ---- the MCP server misbehaves ----

struct ServerFault {
  std::string name;
  std::vector<std::string> args;  // of paid-server.mjs
  // Where it strikes: at start-up (both programs end with a fatal error) or
  // in the tool call that callvane makes at `call` and dialvane's model asks for.
  bool atStartup = false;
  std::string call;
  // The error text; "{sse}" and "{origin}" stand for the server's addresses.
  std::string error;
  bool exact = true;         // else `error` is the start of the text
  bool killOnCall = false;   // the test kills the server once a tool call reached it
  bool afterDemand = false;  // the demand was approved before the fault struck
  // The start of the other correct error, when the fault races the program.
  std::string raceError;
};

const std::vector<ServerFault> kServerFaults = {
    {.name = "Http500",
     .args = {"--fault", "http500"},
     .atStartup = true,
     .error = "failed to connect to MCP server: failed to open event stream: HTTP 500 from {sse}"},
    {.name = "Http404",
     .args = {"--fault", "http404"},
     .atStartup = true,
     .error = "failed to connect to MCP server: failed to open event stream: HTTP 404 from {sse}"},
    {.name = "WrongContentType",
     .args = {"--fault", "wrong-content-type"},
     .atStartup = true,
     .error = "failed to connect to MCP server: failed to open event stream: {sse} answered with content type "
              "\"application/json\", not text/event-stream"},
    {.name = "EndpointOfAnotherOrigin",
     .args = {"--fault", "foreign-endpoint"},
     .atStartup = true,
     .error = "failed to connect to MCP server: endpoint \"http://example.invalid/messages?sessionId=foreign\" is not "
              "on the server's origin {origin}"},
    {.name = "MalformedJsonRpc",
     .args = {"--fault", "malformed-jsonrpc"},
     .call = "ping",
     .error = "tool call failed: connection lost while waiting for response to tools/call: invalid JSON-RPC message "
              "on the event stream: invalid JSON: ",
     .exact = false},
    {.name = "StreamEndsDuringCall",
     .args = {"--fault", "drop-stream-on-call"},
     .call = "ping",
     .error = "tool call failed: connection lost while waiting for response to tools/call: event stream ended"},
    {.name = "KilledDuringCall",
     .args = {"--fault", "stop-answering"},
     .call = "ping",
     .error = "tool call failed: connection lost while waiting for response to tools/call: event stream ",
     .exact = false,
     .killOnCall = true,
     // The kill may come before the server has answered the POST that carried the call.
     .raceError = "tool call failed: failed to send tools/call: "},
    {.name = "KilledBetweenDemandAndPaidCall",
     .args = {"--fault", "exit-after-demand"},
     .call = "get_weather",
     .error = "paid tool call failed: ",
     .exact = false,
     .afterDemand = true},
};

void PrintTo(const ServerFault& fault, std::ostream* os) { *os << fault.name; }

// The line that shows the fault's error after `head`: its text (with "{sse}"
// and "{origin}" filled in) or the other outcome of its race.
testing::Matcher<const std::string&> ErrorLine(const std::string& head, const ServerFault& fault,
                                               const PaidServer& server) {
  const std::string error =
      ReplaceAll(ReplaceAll(fault.error, "{sse}", server.Url() + "/sse"), "{origin}", server.Url());
  if (fault.raceError.empty()) return TextIs(head + error, fault.exact);
  return testing::AnyOf(TextIs(head + error, fault.exact), StartsWith(head + fault.raceError));
}

// Runs `program` against the server, killing the server meanwhile if the fault asks for it.
RunResult RunAgainst(PaidServer& server, const ServerFault& fault, const std::string& program,
                     const std::map<std::string, std::string>& env, const std::string& input = "") {
  std::atomic<bool> ended = false;
  std::future<void> killer;
  if (fault.killOnCall) killer = std::async(std::launch::async, [&] { server.KillOnFirstCall(ended); });
  RunResult result = RunProgram(program, env, {}, input);
  ended = true;
  if (killer.valid()) killer.get();
  return result;
}

class McpServerFault : public testing::TestWithParam<ServerFault> {};

TEST_P(McpServerFault, CallvaneEndsWithItsFatalLine) {
  const ServerFault& fault = GetParam();
  PaidServer server(fault.args);
  ASSERT_TRUE(server.Started());

  const RunResult run = RunAgainst(server, fault, kCallvane, Environment(server.Url()));
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.ends_with("\n"));
  const std::string step = fault.atStartup ? "" : "failed to call " + fault.call + ": ";
  EXPECT_THAT(LastLine(run.out), ErrorLine("Fatal error: " + step, fault, server));
  if (fault.afterDemand) {
    EXPECT_THAT(run.out, HasSubstr("   Approving payment...\n"));
  }
  EXPECT_LE(server.Payments(), 1);
}

TEST_P(McpServerFault, DialvaneEndsWithItsFatalLineOrTellsTheModel) {
  const ServerFault& fault = GetParam();
  PaidServer server(fault.args);
  ChatServer chat(Value::array({WeatherToolCall(), TextReply("The weather service is down.")}));
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(chat.Started());

  const RunResult run =
      RunAgainst(server, fault, kDialvane, Environment(server.Url(), chat.BaseUrl()), "What's the weather in Tokyo?\n");
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.err, "");
  EXPECT_LE(server.Payments(), 1);
  if (fault.atStartup) {
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out, HasSubstr("\n\nFatal error: "));
    EXPECT_THAT(LastLine(run.out), ErrorLine("Fatal error: ", fault, server));
    EXPECT_TRUE(chat.Requests().empty());
    return;
  }
  // A failed tool call is the model's to handle: it gets the error as the
  // tool's answer, and the chat goes on to the end of input.
  EXPECT_EQ(run.exitCode, 0);
  const std::string shown = LineStarting(run.out, "   Error: ");
  EXPECT_THAT(shown, ErrorLine("   Error: ", fault, server));
  if (fault.afterDemand) {
    EXPECT_THAT(run.out, HasSubstr("   Approving payment...\n\n   Error: "));
  }
  EXPECT_TRUE(run.out.ends_with("\nBot: The weather service is down.\n\nYou: Goodbye!\n\n")) << run.out;

  const auto requests = chat.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const Value& answer = requests[1]["body"]["messages"].back();
  EXPECT_EQ(answer["role"], "tool");
  EXPECT_EQ(answer["tool_call_id"], "call_weather");
  EXPECT_EQ(answer["content"], "Error executing tool: " + shown.substr(std::string_view("   Error: ").size()));
}

INSTANTIATE_TEST_SUITE_P(Faults, McpServerFault, testing::ValuesIn(kServerFaults),
                         [](const testing::TestParamInfo<ServerFault>& param) { return param.param.name; });

// A server that accepts the event stream and then says nothing: both
// programs give up after the connection bound (30 s) with a clear error. The
// wait for an answer to a request is bounded the same way, with a bound of
// 5 min that is too long for a test here; tests/mcp_client shows it with a
// short one.
TEST(McpServerSilence, StreamWithoutEndpointEndsTheStartAfterTheConnectBound) {
  PaidServer server({"--fault", "no-endpoint"});
  ASSERT_TRUE(server.Started());
  const std::string expected =
      "Fatal error: failed to connect to MCP server: timed out after 30s waiting for the endpoint event from " +
      server.Url() + "/sse";
  auto callvane = std::async(std::launch::async, [&] { return RunProgram(kCallvane, Environment(server.Url())); });
  const RunResult dialvane = RunProgram(kDialvane, Environment(server.Url()), {}, "hello\n");
  const RunResult simple = callvane.get();
  for (const RunResult* run : {&simple, &dialvane}) {
    ASSERT_FALSE(run->timedOut);
    EXPECT_EQ(run->exitCode, 1);
    EXPECT_EQ(run->err, "");
    EXPECT_EQ(LastLine(run->out), expected);
  }
}

// ---- the chat server misbehaves ----

struct ChatFault {
  std::string name;
  Value entry;        // the fake chat server's answer to one request
  std::string error;  // printed as "\nError calling OpenAI: <error>\n\n"
  bool exact = true;  // else `error` is the start of the text
};

Value Answer(int status, Value body) { return {{"status", status}, {"body", std::move(body)}}; }
Value ApiError(const std::string& message, const std::string& type) {
  return {{"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", nullptr}}}};
}

// dialvane reports each failed request, forgets the line that caused it and
// goes on; the end of input ends the run normally.
TEST(ChatServerFaults, EachFailedRequestIsReportedAndTheChatGoesOn) {
  const Value completion = {
      {"id", "chatcmpl-1"},
      {"object", "chat.completion"},
      {"choices",
       Value::array(
           {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "Hello!"}}}, {"finish_reason", "stop"}}})}};
  const std::vector<ChatFault> faults = {
      {"401", Answer(401, ApiError("Incorrect API key provided", "invalid_request_error")),
       "chat completion failed: HTTP 401: Incorrect API key provided"},
      {"429", Answer(429, ApiError("Rate limit reached for gpt-4o", "requests")),
       "chat completion failed: HTTP 429: Rate limit reached for gpt-4o"},
      {"500", Answer(500, ApiError("The server had an error while processing your request", "server_error")),
       "chat completion failed: HTTP 500: The server had an error while processing your request"},
      {"connection dropped mid-body",
       {{"status", 200}, {"body", completion}, {"cut", 40}},
       "chat completion failed: transfer closed with ",
       false},
      {"body that ends mid-JSON", Answer(200, completion.dump().substr(0, 40)),
       "chat completion returned a malformed reply: invalid JSON: ", false},
      {"empty choices", Answer(200, {{"id", "chatcmpl-2"}, {"object", "chat.completion"}, {"choices", Value::array()}}),
       "chat completion returned no choices"},
      {"no choices at all", Answer(200, {{"id", "chatcmpl-3"}, {"object", "chat.completion"}}),
       "chat completion returned no choices"},
  };
  Value script = Value::array();
  std::string input;
  for (size_t i = 0; i < faults.size(); ++i) {
    script.push_back(faults[i].entry);
    input += "question " + std::to_string(i) + "\n";
  }
  script.push_back(TextReply("Still here."));
  input += "last question\n";

  PaidServer server({});
  ChatServer chat(script);
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(chat.Started());
  const RunResult run = RunProgram(kDialvane, Environment(server.Url(), chat.BaseUrl()), {}, input);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");

  // Each failure shows between two prompts, in the order of the script.
  size_t at = run.out.find("You: ");
  for (const ChatFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    constexpr std::string_view kOpen = "You: \nError calling OpenAI: ";
    ASSERT_EQ(run.out.compare(at, kOpen.size(), kOpen), 0) << run.out.substr(at, 200);
    const size_t end = run.out.find("\n\n", at + kOpen.size());
    ASSERT_NE(end, std::string::npos);
    EXPECT_THAT(run.out.substr(at + kOpen.size(), end - at - kOpen.size()), TextIs(fault.error, fault.exact));
    at = end + 2;
  }
  EXPECT_EQ(run.out.substr(at), "You: \nBot: Still here.\n\nYou: Goodbye!\n\n");

  // The failed lines left nothing behind: the last request holds the system
  // prompt and the last line only.
  const auto requests = chat.Requests();
  ASSERT_EQ(requests.size(), faults.size() + 1);
  const Value& messages = requests.back()["body"]["messages"];
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["content"], "last question");
}

}  // namespace
}  // namespace faults
