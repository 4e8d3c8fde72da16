// End-to-end runs of the built dialvane program. Each run starts the fake chat
// server (tests/peer/fake-chat-server.mjs: replays a script of model replies
// and records every request) and the paid-tool test server
// (tests/peer/paid-server.mjs: an MCP server that checks every payment's
// signature with ethers before it answers), types the user's lines into
// dialvane's standard input and compares the whole standard output with the
// transcript it must print; only the per-run transaction hash is replaced by a
// placeholder. The recorded requests show the conversation the model was sent.
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "vane/json/value.h"
#include "vane/settings.h"

namespace {

using Value = vane::json::Value;
using OrderedValue = vane::json::OrderedValue;  // members in the order written, as in a model's reply
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::PeerServer;

const std::string kProgram = std::string(VANE_BINARY_DIR) + "/examples/clients/dialvane/dialvane";
// A well-known test key and its account.
const std::string kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const std::string kWallet = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";
const std::string kApiKey = "sk-test-dialvane";
// The paid-tool server demands the network and token the program pays with.
const std::string kNetwork = vane::settings::kProgramNetwork;
const std::string kAsset = vane::settings::kAssetAddressTovoSepolia;
const std::string kSystemPrompt =
    "You are a helpful assistant with access to MCP tools. When users ask about weather, use the get_weather tool. "
    "Be concise and friendly.";

// The paid-tool server's tools as the model must be offered them, each input
// schema as the server wrote it (members in its order).
const OrderedValue kTools = OrderedValue::parse(R"json([
  {"type": "function", "function": {"name": "ping", "description": "Answers pong",
    "parameters": {"type": "object", "properties": {}}}},
  {"type": "function", "function": {"name": "get_weather",
    "description": "Get the current weather for a city (paid tool: requires payment)",
    "parameters": {"type": "object", "properties": {"city": {"type": "string", "description": "Name of the city"}},
                   "required": ["city"]}}}])json");

// ---- the script of the fake chat server, and the conversation it must be sent ----

using Script = std::vector<OrderedValue>;

OrderedValue Call(const std::string& id, const std::string& name, const std::string& arguments) {
  return {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
}
// A model message with the members a real reply carries; `content` null for none.
OrderedValue Message(OrderedValue content, const std::vector<OrderedValue>& calls = {}) {
  OrderedValue message = {{"role", "assistant"}, {"content", std::move(content)}};
  if (!calls.empty()) message["tool_calls"] = calls;
  message["refusal"] = nullptr;
  message["annotations"] = OrderedValue::array();
  return message;
}
OrderedValue Reply(const OrderedValue& message) { return {{"reply", message}}; }
OrderedValue Says(const std::string& text) { return Reply(Message(text)); }
OrderedValue Failure(int status, OrderedValue body) { return {{"status", status}, {"body", std::move(body)}}; }
OrderedValue ApiError(const std::string& message) {
  return {{"error", {{"message", message}, {"type", "server_error"}}}};
}

OrderedValue System() { return {{"role", "system"}, {"content", kSystemPrompt}}; }
OrderedValue User(const std::string& text) { return {{"role", "user"}, {"content", text}}; }
OrderedValue Answer(const std::string& id, const std::string& text) {
  return {{"role", "tool"}, {"content", text}, {"tool_call_id", id}};
}

// ---- the transcript ----

const std::string kRule = std::string(70, '=') + "\n";
const std::string kNoDotenv = "No .env file found, using environment variables\n";
const std::string kBanner = "\nOpenAI + Dialvane with ruvo Payments\n" + kRule;
const std::string kYou = "You: ";
const std::string kQuit = "\nClosing connections...\n";
const std::string kGoodbye = "Goodbye!\n\n";
const std::string kSettled = "   Payment settled!\n      Transaction: <tx>\n      Network: " + kNetwork + "\n";

std::string Connecting(const std::string& url) {
  return "OpenAI client initialized\nWallet address: " + kWallet + "\nConnecting to MCP server: " + url + "\n";
}
// Everything up to the first prompt.
std::string Startup(const std::string& url, bool dotenvFile = false) {
  return kBanner + (dotenvFile ? "" : kNoDotenv) + Connecting(url) +
         "Connected to MCP server\n"
         "\nDiscovering tools from MCP server...\n"
         "Found 2 tools:\n"
         "   [free] ping: Answers pong\n"
         "   [paid] get_weather: Get the current weather for a city (paid tool: requires payment)\n"
         "Converted to OpenAI tool format\n" +
         kRule +
         "\nChat started! Try asking:\n"
         "   - 'What's the weather in Tokyo?'\n"
         "   - 'Can you ping the server?'\n"
         "   - 'quit' to exit\n\n";
}
std::string Fatal(const std::string& error) { return "\nFatal error: " + error + "\n"; }
std::string Turn(int turn, int calls) {
  return "\n  [Turn " + std::to_string(turn) + "] LLM is calling " + std::to_string(calls) + " tool(s)...\n";
}
std::string Calling(const std::string& name, const std::string& args) {
  return "\n   Calling: " + name + "\n   Args: " + args + "\n";
}
std::string Approval(const std::string& network = kNetwork) {
  return "\n  Payment requested for tool: get_weather\n   Amount: 10000 (" + kAsset + ")\n   Network: " + network +
         "\n   Approving payment...\n\n";
}
std::string Result(const std::string& text) { return "   Result: " + text + "\n"; }
std::string Bot(const std::string& text) { return "\nBot: " + text + "\n\n"; }
std::string RequestError(const std::string& error) { return "\nError calling OpenAI: " + error + "\n\n"; }
// The paid tool's answer.
std::string Weather(const std::string& city) { return "Weather in " + city + ": sunny, 22°C"; }
std::string CityArgs(const std::string& city) { return R"({"city":")" + city + R"("})"; }
std::string PaidWeather(const std::string& city, const std::string& receipt = kSettled) {
  return Calling("get_weather", CityArgs(city)) + Approval() + receipt + Result(Weather(city));
}
const std::string kPing = Calling("ping", "{}") + Result("pong");

// ---- one run ----

std::vector<Value> JsonLines(const std::string& path) {
  std::vector<Value> out;
  std::istringstream lines(testsupport::ReadFile(path));
  for (std::string line; std::getline(lines, line);) out.push_back(Value::parse(line));
  return out;
}

struct Chat {
  testsupport::RunResult run;
  std::string out;               // standard output, each transaction hash read "<tx>"
  std::string url;               // the MCP server's address
  std::vector<Value> requests;   // the chat requests: {method, path, headers, body, raw}
  std::vector<Value> toolCalls;  // the tools/call requests the MCP server got: {name, arguments?, _meta?}
  const Value& Messages(size_t i) const { return requests.at(i).at("body").at("messages"); }
};

// The two servers of a run, each a Node process on loopback: the paid-tool
// server (its tools/call requests logged) and the fake chat server on `script`.
class Peers {
 public:
  Peers(const Script& script, const std::vector<std::string>& serverArgs)
      : dir_(testsupport::MakeTempDir()),
        mcp_("paid-server.mjs",
             Args({"--network", kNetwork, "--asset", kAsset, "--log", dir_ + "/calls.jsonl"}, serverArgs)),
        model_("fake-chat-server.mjs",
               {"--script", Write(dir_ + "/script.json", script), "--record", dir_ + "/chat.jsonl"}) {}

  bool Started() const { return mcp_.Started() && model_.Started(); }
  std::string Output() const { return mcp_.Output() + model_.Output(); }
  const PeerServer& Mcp() const { return mcp_; }
  std::string ChatUrl() const { return model_.Url() + "/v1"; }
  std::vector<Value> ChatRequests() const { return JsonLines(dir_ + "/chat.jsonl"); }
  std::vector<Value> ToolCalls() const { return JsonLines(dir_ + "/calls.jsonl"); }

 private:
  static std::vector<std::string> Args(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  static std::string Write(const std::string& path, const Script& script) {
    testsupport::WriteFile(path, OrderedValue(script).dump());
    return path;
  }
  std::string dir_;
  PeerServer mcp_, model_;
};

// Runs dialvane on `input` against a fake chat server replaying `script` and a
// paid-tool server started with `serverArgs`; `adjust` may change the run's
// environment and directory. Checks what every run must hold: exit status 0,
// nothing on standard error, and every request made alike but for its messages.
Chat Talk(const Script& script, const std::string& input, const std::vector<std::string>& serverArgs = {},
          const std::function<void(testsupport::RunOptions&)>& adjust = {}) {
  Chat chat;
  const Peers peers(script, serverArgs);
  if (!peers.Started()) {
    ADD_FAILURE() << "the peer servers did not start:\n" << peers.Output();
    return chat;
  }
  chat.url = peers.Mcp().Url();
  testsupport::RunOptions options{.env = {{"OPENAI_API_KEY", kApiKey},
                                          {"EVM_PRIVATE_KEY", kKey},
                                          {"MCP_SERVER_URL", chat.url},
                                          {"OPENAI_BASE_URL", peers.ChatUrl()}},
                                  .input = input};
  if (adjust) adjust(options);
  chat.run = testsupport::Run(kProgram, options);
  chat.out = std::regex_replace(chat.run.out, std::regex("(      Transaction: )0x[0-9a-f]{64}\n"), "$1<tx>\n");
  chat.requests = peers.ChatRequests();
  chat.toolCalls = peers.ToolCalls();

  EXPECT_EQ(chat.run.exitCode, 0);
  EXPECT_EQ(chat.run.err, "");
  for (const Value& request : chat.requests) {
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], "/v1/chat/completions");
    EXPECT_EQ(request["headers"]["authorization"], "Bearer " + options.env["OPENAI_API_KEY"]);
    const Value& body = request["body"];
    EXPECT_EQ(body.size(), 4u) << "nothing but model, messages, tools and tool_choice: " << body.dump();
    EXPECT_EQ(body["model"], "gpt-4o");
    EXPECT_EQ(body["tools"], Value::parse(kTools.dump()));
    EXPECT_THAT(request["raw"].get<std::string>(), HasSubstr(",\"tools\":" + kTools.dump() + ","));
    EXPECT_EQ(body["tool_choice"], "auto");
  }
  return chat;
}

// The conversation sent with request `i` is `messages`, and each model message
// in it went back byte for byte as the fake server sent it.
void ExpectHistory(const Chat& chat, size_t i, const std::vector<OrderedValue>& messages) {
  ASSERT_LT(i, chat.requests.size());
  EXPECT_EQ(chat.Messages(i), Value::parse(OrderedValue(messages).dump())) << "request " << i;
  const std::string raw = chat.requests[i]["raw"];
  for (const OrderedValue& message : messages) {
    if (message["role"] == "assistant") {
      EXPECT_THAT(raw, HasSubstr(message.dump())) << "request " << i;
    }
  }
}

// Table rows print as their names.
template <typename Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// ---- calling tools ----

TEST(Dialvane, FreeToolCall) {
  const OrderedValue ask = Message(nullptr, {Call("call_ping", "ping", "{}")});
  const Chat chat = Talk({Reply(ask), Says("The server answered pong.")}, "Can you ping the server?\n");

  EXPECT_EQ(chat.out,
            Startup(chat.url) + kYou + Turn(1, 1) + kPing + Bot("The server answered pong.") + kYou + kGoodbye);
  ASSERT_EQ(chat.requests.size(), 2u);
  ExpectHistory(chat, 0, {System(), User("Can you ping the server?")});
  ExpectHistory(chat, 1, {System(), User("Can you ping the server?"), ask, Answer("call_ping", "pong")});
  ASSERT_EQ(chat.toolCalls.size(), 1u);
  EXPECT_EQ(chat.toolCalls[0], Value({{"name", "ping"}, {"arguments", Value::object()}}));
}

// A paid call: the server checks the payment's signature before it answers with
// the weather, so the weather in the result means the payment was valid.
struct ReceiptCase {
  const char* name;
  std::vector<std::string> serverArgs;
  std::string receipt;  // the lines after the approval
};

class PaidToolCall : public testing::TestWithParam<ReceiptCase> {};

TEST_P(PaidToolCall, PaysAndShowsTheReceipt) {
  const OrderedValue ask = Message(nullptr, {Call("call_w", "get_weather", R"({"city":"Tokyo"})")});
  const Chat chat =
      Talk({Reply(ask), Says("It is sunny in Tokyo.")}, "What's the weather in Tokyo?\nquit\n", GetParam().serverArgs);

  EXPECT_EQ(chat.out, Startup(chat.url) + kYou + Turn(1, 1) + PaidWeather("Tokyo", GetParam().receipt) +
                          Bot("It is sunny in Tokyo.") + kYou + kQuit + kGoodbye);
  ASSERT_EQ(chat.requests.size(), 2u);
  ExpectHistory(chat, 1, {System(), User("What's the weather in Tokyo?"), ask, Answer("call_w", Weather("Tokyo"))});
  ASSERT_EQ(chat.toolCalls.size(), 2u) << "the demand, then the paid repeat";
  EXPECT_FALSE(chat.toolCalls[0].contains("_meta"));
  EXPECT_TRUE(chat.toolCalls[1]["_meta"]["ruvo/payment"].is_object());
}

INSTANTIATE_TEST_SUITE_P(Dialvane, PaidToolCall,
                         testing::Values(ReceiptCase{"WithReceipt", {}, kSettled},
                                         ReceiptCase{"WithoutReceipt", {"--no-receipt"}, ""},
                                         ReceiptCase{"EmptyTransaction",
                                                     {"--empty-transaction"},
                                                     "   Payment settled!\n      Network: " + kNetwork + "\n"}),
                         [](const auto& test) { return test.param.name; });

TEST(Dialvane, TwoToolCallsInOneMessage) {
  // The text beside the calls is not shown: the follow-up request succeeds.
  const OrderedValue ask = Message(
      "Let me check both.", {Call("call_w", "get_weather", R"({"city":"Lisbon"})"), Call("call_p", "ping", "{}")});
  const Chat chat = Talk({Reply(ask), Says("Sunny in Lisbon, and the server is up.")}, "Weather in Lisbon, and ping\n");

  EXPECT_EQ(chat.out, Startup(chat.url) + kYou + Turn(1, 2) + PaidWeather("Lisbon") + kPing +
                          Bot("Sunny in Lisbon, and the server is up.") + kYou + kGoodbye);
  ASSERT_EQ(chat.requests.size(), 2u) << "one follow-up request for both calls";
  ExpectHistory(chat, 1,
                {System(), User("Weather in Lisbon, and ping"), ask, Answer("call_w", Weather("Lisbon")),
                 Answer("call_p", "pong")});
}

TEST(Dialvane, SeveralTurnsThenTheCounterStartsAgain) {
  const OrderedValue first = Message(nullptr, {Call("c1", "ping", "{}")});
  const OrderedValue second = Message(nullptr, {Call("c2", "ping", "{}")});
  const OrderedValue third = Message(nullptr, {Call("c3", "get_weather", R"({"city":"Paris"})")});
  const OrderedValue done = Message("All done.");
  const OrderedValue again = Message(nullptr, {Call("c4", "ping", "{}")});
  const Chat chat = Talk({Reply(first), Reply(second), Reply(third), Reply(done), Reply(again), Says("Pong again.")},
                         "Check everything\nOnce more\n");

  EXPECT_EQ(chat.out, Startup(chat.url) + kYou + Turn(1, 1) + kPing + Turn(2, 1) + kPing + Turn(3, 1) +
                          PaidWeather("Paris") + Bot("All done.") + kYou + Turn(1, 1) + kPing + Bot("Pong again.") +
                          kYou + kGoodbye);
  ASSERT_EQ(chat.requests.size(), 6u);
  ExpectHistory(chat, 5,
                {System(), User("Check everything"), first, Answer("c1", "pong"), second, Answer("c2", "pong"), third,
                 Answer("c3", Weather("Paris")), done, User("Once more"), again, Answer("c4", "pong")});
}

// Argument texts as a model may write them: the "Args" line shows the parsed
// object written anew (compact, keys sorted), and the tool gets that object.
struct ArgsCase {
  std::string tool, text;
  std::string shown;         // the "Args" line
  std::optional<Value> got;  // the arguments the server received; none: left out
  std::string result;
};

TEST(Dialvane, ArgumentTexts) {
  const std::vector<ArgsCase> cases = {
      {"ping", R"({ "zeta" : [1, 2.50],  "city":"Oslo", "alpha": {"y": null, "x": true} })",
       R"({"alpha":{"x":true,"y":null},"city":"Oslo","zeta":[1,2.5]})",
       Value::parse(R"({"alpha":{"x":true,"y":null},"city":"Oslo","zeta":[1,2.5]})"), "pong"},
      // Invalid JSON calls the tool with no arguments; its error result (no
      // payment demand) reaches the model like any answer.
      {"get_weather", R"({"city": "Oslo)", "{}", Value::object(), R"(Invalid arguments: "city" must be a string)"},
      // Numbers are doubles, written in their shortest text.
      {"ping", R"({"id": 12345678901234567890, "cap": 9223372036854775808, "n": 1E2})",
       R"({"cap":9223372036854776000,"id":12345678901234567000,"n":100})",
       Value::parse(R"({"cap":9223372036854776000,"id":12345678901234567000,"n":100})"), "pong"},
      {"ping", "null", "null", std::nullopt, "pong"},
      {"ping", "", "{}", Value::object(), "pong"},
      {"ping", "[1, 2]", "{}", Value::object(), "pong"},
      {"ping", "42", "{}", Value::object(), "pong"},
      {"ping", R"("Oslo")", "{}", Value::object(), "pong"},
  };
  std::vector<OrderedValue> calls;
  std::string shown;
  for (size_t i = 0; i < cases.size(); ++i) {
    calls.push_back(Call("call_" + std::to_string(i), cases[i].tool, cases[i].text));
    shown += Calling(cases[i].tool, cases[i].shown) + Result(cases[i].result);
  }
  const OrderedValue ask = Message(nullptr, calls);
  const Chat chat = Talk({Reply(ask), Says("Done.")}, "Try the arguments\n");

  EXPECT_EQ(chat.out, Startup(chat.url) + kYou + Turn(1, static_cast<int>(cases.size())) + shown + Bot("Done.") + kYou +
                          kGoodbye);
  ASSERT_EQ(chat.requests.size(), 2u);
  std::vector<OrderedValue> history = {System(), User("Try the arguments"), ask};
  for (size_t i = 0; i < cases.size(); ++i) history.push_back(Answer("call_" + std::to_string(i), cases[i].result));
  ExpectHistory(chat, 1, history);
  ASSERT_EQ(chat.toolCalls.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("arguments " + cases[i].text);
    EXPECT_EQ(chat.toolCalls[i]["name"], cases[i].tool);
    if (cases[i].got) {
      EXPECT_EQ(chat.toolCalls[i]["arguments"], *cases[i].got);
    } else {
      EXPECT_FALSE(chat.toolCalls[i].contains("arguments"));
    }
  }
}

// The paid tool echoes the city, so its length sets the answer's: 25 bytes
// around it, the last three "°C" (two bytes for "°").
TEST(Dialvane, ResultShownUpTo200Bytes) {
  const std::string c175(175, 'a'), c176(176, 'b'), c177(177, 'c');
  const OrderedValue ask =
      Message(nullptr, {Call("w200", "get_weather", CityArgs(c175)), Call("w201", "get_weather", CityArgs(c176)),
                        Call("w202", "get_weather", CityArgs(c177))});
  const Chat chat = Talk({Reply(ask), Says("Long names.")}, "Three long cities\n");

  const std::string shown = Calling("get_weather", CityArgs(c175)) + Approval() + kSettled +
                            Result(Weather(c175)) +  // exactly 200 bytes: whole
                            Calling("get_weather", CityArgs(c176)) + Approval() + kSettled +
                            Result("Weather in " + c176 + ": sunny, 22°...") +  // 201: the "C" cut
                            Calling("get_weather", CityArgs(c177)) + Approval() + kSettled +
                            Result("Weather in " + c177 + ": sunny, 22\xc2...");  // 202: the cut splits "°"
  ASSERT_EQ(Weather(c175).size(), 200u);
  EXPECT_EQ(chat.out, Startup(chat.url) + kYou + Turn(1, 3) + shown + Bot("Long names.") + kYou + kGoodbye);
  ASSERT_EQ(chat.requests.size(), 2u);
  ExpectHistory(chat, 1,
                {System(), User("Three long cities"), ask, Answer("w200", Weather(c175)), Answer("w201", Weather(c176)),
                 Answer("w202", Weather(c177))});
}

TEST(Dialvane, PaymentOnAnUnregisteredNetwork) {
  const std::string network = std::string("eip155:") + vane::settings::kChainIdTovo;
  const std::string error = "failed to create payment: unsupported_scheme: no client registered for network " + network;
  const OrderedValue ask = Message(nullptr, {Call("call_w", "get_weather", R"({"city":"Tokyo"})")});
  const Chat chat = Talk({Reply(ask), Says("I could not pay for that.")}, "What's the weather in Tokyo?\n",
                         {"--demand-network", network});

  EXPECT_EQ(chat.out, Startup(chat.url) + kYou + Turn(1, 1) + Calling("get_weather", R"({"city":"Tokyo"})") +
                          Approval(network) + "   Error: " + error + "\n" + Bot("I could not pay for that.") + kYou +
                          kGoodbye);
  ASSERT_EQ(chat.requests.size(), 2u);
  ExpectHistory(
      chat, 1,
      {System(), User("What's the weather in Tokyo?"), ask, Answer("call_w", "Error executing tool: " + error)});
  EXPECT_EQ(chat.toolCalls.size(), 1u) << "no paid repeat";
}

// ---- failed requests and empty answers ----

struct FailureCase {
  const char* name;
  OrderedValue failure;  // the fake server's answer
  std::string error;     // as printed
};

const std::vector<FailureCase> kFailures = {
    {"ErrorStatus",
     Failure(401, {{"error",
                    {{"message", "Incorrect API key provided"},
                     {"type", "invalid_request_error"},
                     {"code", "invalid_api_key"}}}}),
     "chat completion failed: HTTP 401: Incorrect API key provided"},
    {"NoChoices",
     Failure(200, {{"id", "chatcmpl-1"}, {"object", "chat.completion"}, {"choices", OrderedValue::array()}}),
     "chat completion returned no choices"},
};

class FirstRequestFails : public testing::TestWithParam<FailureCase> {};

// The failed line is taken back: the next request holds the history as it was.
TEST_P(FirstRequestFails, ErrorLineAndTheLineIsNotResent) {
  const Chat chat = Talk({GetParam().failure, Says("Hello!")}, "first line\nsecond line\n");

  EXPECT_EQ(chat.out,
            Startup(chat.url) + kYou + RequestError(GetParam().error) + kYou + Bot("Hello!") + kYou + kGoodbye);
  ASSERT_EQ(chat.requests.size(), 2u);
  ExpectHistory(chat, 0, {System(), User("first line")});
  ExpectHistory(chat, 1, {System(), User("second line")});
}

INSTANTIATE_TEST_SUITE_P(Dialvane, FirstRequestFails, testing::ValuesIn(kFailures),
                         [](const auto& test) { return test.param.name; });

class FollowUpFails : public testing::TestWithParam<FailureCase> {};

// The tool turns end; the message that asked for the tools is the answer (its
// text shown when it has one) and stays in the history once.
TEST_P(FollowUpFails, ShowsTheAskingMessageAndKeepsItOnce) {
  for (const OrderedValue& content : {OrderedValue("Let me ping the server."), OrderedValue(nullptr)}) {
    SCOPED_TRACE("content " + content.dump());
    const OrderedValue ask = Message(content, {Call("call_p", "ping", "{}")});
    const Chat chat = Talk({Reply(ask), GetParam().failure, Says("You're welcome.")}, "Ping it\nThanks\n");

    const std::string answer = content.is_null() ? "" : Bot(content.get<std::string>());
    EXPECT_EQ(chat.out, Startup(chat.url) + kYou + Turn(1, 1) + kPing + RequestError(GetParam().error) + answer + kYou +
                            Bot("You're welcome.") + kYou + kGoodbye);
    ASSERT_EQ(chat.requests.size(), 3u);
    ExpectHistory(chat, 2, {System(), User("Ping it"), ask, Answer("call_p", "pong"), User("Thanks")});
  }
}

INSTANTIATE_TEST_SUITE_P(Dialvane, FollowUpFails,
                         testing::Values(FailureCase{"ErrorStatus", Failure(500, ApiError("The server had an error")),
                                                     "chat completion failed: HTTP 500: The server had an error"},
                                         kFailures[1]),
                         [](const auto& test) { return test.param.name; });

// An answer without text prints nothing and is not kept; the user's line is.
TEST(Dialvane, EmptyFinalAnswer) {
  const Chat chat = Talk({Says(""), Reply(Message(nullptr)), Says("Third.")}, "one\ntwo\nthree\n");

  EXPECT_EQ(chat.out, Startup(chat.url) + kYou + kYou + kYou + Bot("Third.") + kYou + kGoodbye);
  ASSERT_EQ(chat.requests.size(), 3u);
  ExpectHistory(chat, 2, {System(), User("one"), User("two"), User("three")});
}

// ---- reading lines and leaving ----

struct InputCase {
  const char* name;
  std::string input;
  Script script;
  std::string transcript;          // after the start-up
  std::vector<std::string> lines;  // the user lines sent, one per request
};

class Input : public testing::TestWithParam<InputCase> {};

TEST_P(Input, LinesAndLeaving) {
  const Chat chat = Talk(GetParam().script, GetParam().input);

  EXPECT_EQ(chat.out, Startup(chat.url) + GetParam().transcript);
  ASSERT_EQ(chat.requests.size(), GetParam().lines.size());
  for (size_t i = 0; i < chat.requests.size(); ++i) ExpectHistory(chat, i, {System(), User(GetParam().lines[i])});
}

const std::string kLongest(65535, 'a');  // with its line feed, the longest line read

INSTANTIATE_TEST_SUITE_P(
    Dialvane, Input,
    testing::Values(
        InputCase{"EndOfInput", "", {}, kYou + kGoodbye, {}},
        InputCase{"QuitInCapitalsWithBlanks", "  QUIT  \nhello\n", {}, kYou + kQuit + kGoodbye, {}},
        InputCase{"ExitWithCapital", "Exit\r\nhello\n", {}, kYou + kQuit + kGoodbye, {}},
        InputCase{"QuitWithMoreText", "quit now\n", {Says("Bye!")}, kYou + Bot("Bye!") + kYou + kGoodbye, {"quit now"}},
        InputCase{"BlanksOnly", " \t \nquit\n", {}, kYou + kYou + kQuit + kGoodbye, {}},
        InputCase{
            "LineTrimmed", "\t Hello there  \n", {Says("Hi!")}, kYou + Bot("Hi!") + kYou + kGoodbye, {"Hello there"}},
        InputCase{"UnicodeBlanksOnly", "\u00a0\u3000\u2003\nquit\n", {}, kYou + kYou + kQuit + kGoodbye, {}},
        InputCase{"UnicodeBlanksTrimmed",
                  "\u2003hello\u00a0\n",
                  {Says("Hi!")},
                  kYou + Bot("Hi!") + kYou + kGoodbye,
                  {"hello"}},
        InputCase{"LastLineWithoutLineFeed", "hello", {Says("Hi!")}, kYou + Bot("Hi!") + kYou + kGoodbye, {"hello"}},
        InputCase{"LongestLine", kLongest + "\n", {Says("Long.")}, kYou + Bot("Long.") + kYou + kGoodbye, {kLongest}},
        InputCase{"OverLongLineEndsTheLoop", kLongest + "a\nquit\n", {}, kYou + kGoodbye, {}}),
    [](const auto& test) { return test.param.name; });

// A tool result without content items: the model is told so.
TEST(Dialvane, ToolResultWithoutContent) {
  const OrderedValue ask = Message(nullptr, {Call("call_ping", "ping", "{}")});
  const Chat chat = Talk({Reply(ask), Says("Nothing came back.")}, "ping\n", {"--empty-ping"});

  EXPECT_EQ(chat.out, Startup(chat.url) + kYou + Turn(1, 1) + Calling("ping", "{}") + Result("No content returned") +
                          Bot("Nothing came back.") + kYou + kGoodbye);
  ExpectHistory(chat, 1, {System(), User("ping"), ask, Answer("call_ping", "No content returned")});
}

// ---- start-up ----

// A server that lists no tools: the chat starts with no function tools, and
// requests carry neither tools nor a tool choice (the API refuses a choice
// without tools).
TEST(Dialvane, ServerWithoutTools) {
  const Peers peers({Says("Hello!")}, {"--no-tools"});
  ASSERT_TRUE(peers.Started()) << peers.Output();
  const auto run = testsupport::Run(kProgram, {.env = {{"OPENAI_API_KEY", kApiKey},
                                                       {"EVM_PRIVATE_KEY", kKey},
                                                       {"MCP_SERVER_URL", peers.Mcp().Url()},
                                                       {"OPENAI_BASE_URL", peers.ChatUrl()}},
                                               .input = "hi\n"});
  std::string startup = Startup(peers.Mcp().Url());
  const std::string tools =
      "Found 2 tools:\n   [free] ping: Answers pong\n"
      "   [paid] get_weather: Get the current weather for a city (paid tool: requires payment)\n";
  startup.replace(startup.find(tools), tools.size(), "Found 0 tools:\n");
  EXPECT_EQ(run.out, startup + kYou + Bot("Hello!") + kYou + kGoodbye);
  EXPECT_EQ(run.exitCode, 0);
  const auto requests = peers.ChatRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["body"], Value({{"model", "gpt-4o"}, {"messages", {System(), User("hi")}}}));
}

// A .env file fills what the environment lacks and prints nothing; a variable
// already set keeps its value.
TEST(Dialvane, DotenvFile) {
  const Chat chat = Talk({Says("Hi!")}, "hello\n", {}, [](testsupport::RunOptions& options) {
    options.cwd = testsupport::MakeTempDir();
    testsupport::WriteFile(options.cwd + "/.env", "OPENAI_API_KEY=sk-from-file\nEVM_PRIVATE_KEY=" + kKey + "\n");
    options.env.erase("EVM_PRIVATE_KEY");
  });

  EXPECT_EQ(chat.out, Startup(chat.url, true) + kYou + Bot("Hi!") + kYou + kGoodbye);
  ASSERT_EQ(chat.requests.size(), 1u);  // Talk checked its key: the environment's
}

struct StartupCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::string out;  // the whole output, or its start when !whole
  bool whole = true;
  std::optional<int> exitCode = 1;
};

class StartupFails : public testing::TestWithParam<StartupCase> {};

TEST_P(StartupFails, FatalError) {
  const auto run = testsupport::Run(kProgram, {.env = GetParam().env});

  if (GetParam().whole) {
    EXPECT_EQ(run.out, GetParam().out);
  } else {
    EXPECT_THAT(run.out, StartsWith(GetParam().out));
  }
  if (GetParam().exitCode) {
    EXPECT_EQ(run.exitCode, *GetParam().exitCode);
  }
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, Not(HasSubstr(kKey.substr(2))));
  EXPECT_THAT(run.out, Not(HasSubstr("ffffffffffffffffffff")));
}

const std::string kUnreachable = "http://127.0.0.1:1";
const std::map<std::string, std::string> kKeys = {{"OPENAI_API_KEY", kApiKey}, {"EVM_PRIVATE_KEY", kKey}};
std::map<std::string, std::string> KeysWith(const std::string& name, const std::string& value) {
  auto env = kKeys;
  env[name] = value;
  return env;
}
const std::string kNoOpenAI = kBanner + kNoDotenv + Fatal("OPENAI_API_KEY environment variable is required");
const std::string kNoEvm = kBanner + kNoDotenv + Fatal("EVM_PRIVATE_KEY environment variable is required");

INSTANTIATE_TEST_SUITE_P(
    Dialvane, StartupFails,
    testing::Values(
        StartupCase{"BothKeysMissing", {}, kNoOpenAI},
        StartupCase{"BothKeysEmpty", {{"OPENAI_API_KEY", ""}, {"EVM_PRIVATE_KEY", ""}}, kNoOpenAI},
        StartupCase{"ApiKeyEmpty", KeysWith("OPENAI_API_KEY", ""), kNoOpenAI},
        StartupCase{"PrivateKeyMissing", {{"OPENAI_API_KEY", kApiKey}}, kNoEvm},
        StartupCase{"PrivateKeyEmpty", KeysWith("EVM_PRIVATE_KEY", ""), kNoEvm},
        // Not below the group order; the key is not echoed.
        StartupCase{
            "InvalidPrivateKey", KeysWith("EVM_PRIVATE_KEY", "0x" + std::string(64, 'f')),
            kBanner + kNoDotenv + "OpenAI client initialized\n" + "\nFatal error: failed to create EVM signer: ",
            false},
        StartupCase{
            "UnreachableServer", KeysWith("MCP_SERVER_URL", kUnreachable),
            kBanner + kNoDotenv + Connecting(kUnreachable) + "\nFatal error: failed to connect to MCP server: ", false},
        // Whatever answers there, the default address is the one used.
        StartupCase{"EmptyServerAddress", KeysWith("MCP_SERVER_URL", ""),
                    kBanner + kNoDotenv + Connecting(vane::settings::kDefaultServerUrl), false, std::nullopt}),
    [](const auto& test) { return test.param.name; });

// ---- in a real terminal ----

// The path of `name` on PATH, or "" when it is not there.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  }
  return "";
}

// Each line without trailing blanks, and no blank lines at the end: a screen as
// tmux shows it.
std::string ScreenText(const std::string& text) {
  std::string out, line;
  std::istringstream lines(text);
  while (std::getline(lines, line)) out += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
  return out.substr(0, out.find_last_not_of('\n') + 1);
}

// A tmux server of its own, its socket in a temporary directory; killed at the end.
class Terminal {
 public:
  explicit Terminal(std::string tmux) : tmux_(std::move(tmux)), socket_(testsupport::MakeTempDir() + "/tmux") {}
  ~Terminal() { Tmux({"kill-server"}); }

  testsupport::RunResult Tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
    return testsupport::Run(tmux_, {.args = args, .env = {{"TERM", "xterm"}}});
  }
  // The screen and the lines scrolled off it.
  std::string Screen() const { return ScreenText(Tmux({"capture-pane", "-p", "-S", "-", "-t", "dv"}).out); }
  // Waits for the screen to satisfy `done`; returns the last screen.
  std::string WaitFor(const std::function<bool(const std::string&)>& done) const {
    std::string screen;
    testsupport::WaitUntil([&] { return done(screen = Screen()); });
    return screen;
  }
  void Type(const std::string& text) const {
    Tmux({"send-keys", "-t", "dv", "-l", text});
    Tmux({"send-keys", "-t", "dv", "Enter"});
  }

 private:
  std::string tmux_, socket_;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(DialvaneTerminal, PromptAsAPersonSeesIt) {
  const std::string tmux = FindProgram("tmux"), env = FindProgram("env");
  if (tmux.empty() || env.empty()) GTEST_SKIP() << "tmux is not installed";
  const Peers peers({Reply(Message(nullptr, {Call("call_p", "ping", "{}")})), Says("The server is up.")}, {});
  ASSERT_TRUE(peers.Started()) << peers.Output();

  const Terminal terminal(tmux);
  // The pane stays after dialvane exits, so its last screen can be read.
  const auto started = terminal.Tmux({"set-option",
                                      "-g",
                                      "remain-on-exit",
                                      "on",
                                      ";",
                                      "new-session",
                                      "-d",
                                      "-s",
                                      "dv",
                                      "-x",
                                      "120",
                                      "-y",
                                      "50",
                                      "-c",
                                      testsupport::MakeTempDir(),
                                      env,
                                      "-i",
                                      "OPENAI_API_KEY=" + kApiKey,
                                      "EVM_PRIVATE_KEY=" + kKey,
                                      "MCP_SERVER_URL=" + peers.Mcp().Url(),
                                      "OPENAI_BASE_URL=" + peers.ChatUrl(),
                                      kProgram});
  ASSERT_EQ(started.exitCode, 0) << started.err;

  const auto prompts = [](size_t n) {
    return [n](const std::string& screen) { return Count(screen, "\nYou:") == n && screen.ends_with("\nYou:"); };
  };
  EXPECT_TRUE(prompts(1)(terminal.WaitFor(prompts(1)))) << terminal.Screen();
  terminal.Type("Can you ping the server?");
  EXPECT_TRUE(prompts(2)(terminal.WaitFor(prompts(2)))) << terminal.Screen();
  terminal.Type("quit");
  // The exit status is checked elsewhere: tmux does not always learn it.
  const auto dead = [&] { return terminal.Tmux({"display-message", "-p", "-t", "dv", "#{pane_dead}"}).out == "1\n"; };
  EXPECT_TRUE(testsupport::WaitUntil(dead)) << "dialvane still runs after quit";
  EXPECT_THAT(terminal.Screen(),
              StartsWith(ScreenText(Startup(peers.Mcp().Url()) + "You: Can you ping the server?\n" + Turn(1, 1) +
                                    kPing + Bot("The server is up.") + "You: quit\n" + kQuit + kGoodbye)));
}

}  // namespace
