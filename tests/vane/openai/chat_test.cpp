// The chat-completions client against the fake chat server, a Node process on loopback.
#include "vane/openai/chat.h"
#include "vane/json/value.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace {

using Value = vane::json::Value;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr const char* kKey = "sk-test-0123456789abcdefSECRET";

// Runs tests/peer/fake-chat-server.mjs on a script; killed and reaped on destruction.
class FakeChatServer {
 public:
  explicit FakeChatServer(const Value& script)
      : dir_(testsupport::MakeTempDir()),
        server_("fake-chat-server.mjs",
                {"--script", Write(dir_ + "/script.json", script), "--record", dir_ + "/record.jsonl"}) {
    if (!server_.Started()) throw std::runtime_error("fake chat server: " + server_.Output());
  }

  std::string BaseURL() const { return server_.Url() + "/v1"; }

  // The requests received so far, one JSON object each.
  std::vector<Value> Requests() const {
    std::vector<Value> out;
    std::ifstream in(dir_ + "/record.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(Value::parse(line));
    return out;
  }

 private:
  static std::string Write(const std::string& path, const Value& script) {
    testsupport::WriteFile(path, script.dump());
    return path;
  }
  std::string dir_;
  testsupport::PeerServer server_;
};

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A client pointed at a fake server that plays `script`.
struct Fixture {
  explicit Fixture(const Value& script) : server(script), base("OPENAI_BASE_URL", server.BaseURL().c_str()) {}
  FakeChatServer server;
  ScopedEnv base;
  ScopedEnv no_proxy{"no_proxy", "127.0.0.1"};
  vane::openai::Client client{kKey};
};

// A script entry answering with `status` and `body` as it is.
Value Raw(int status, std::string body) { return {{"status", status}, {"body", std::move(body)}}; }

vane::openai::ChatCompletionMessage Text(std::string role, std::string content) {
  vane::openai::ChatCompletionMessage m;
  m.Role = std::move(role);
  m.Content = std::move(content);
  return m;
}

vane::openai::ChatCompletionRequest Request(std::vector<vane::openai::ChatCompletionMessage> messages) {
  return {"gpt-4o", std::move(messages), {}, "auto"};
}

// A reply written by hand with blanks, escapes and number forms that a
// re-serialised message would not reproduce.
constexpr std::string_view kToolCallMessage =
    R"({ "role" : "assistant", "content":null, "tool_calls":[{"id":"call_1","type":"function",)"
    R"("function":{"name":"get_weather","arguments":"{\"city\": \"Tokyo\"}"}}], "refusal":null,)"
    R"( "note":"caf\u00e9", "n":1.50 })";

TEST(OpenAIChat, SendsTheConversationAndKeepsTheAssistantMessageAsReceived) {
  const std::string first_reply = R"({"id":"c1","object":"chat.completion","choices":[ {"index":0,"message":)" +
                                  std::string(kToolCallMessage) + R"(,"finish_reason":"tool_calls"}]})";
  Fixture f(
      Value::array({Raw(200, first_reply), {{"reply", {{"role", "assistant"}, {"content", "Sunny in Tokyo."}}}}}));

  vane::openai::ChatCompletionRequest request =
      Request({Text("system", "Be brief."), Text("user", "Weather \"Tokyo\"?")});
  request.Tools = {
      {"function", {"get_weather", "Weather ($0.001)", R"({"type":"object","properties":{"city":{"type":"string"}}})"}},
      {"function", {"ping", "", std::nullopt}},
  };
  auto first = f.client.CreateChatCompletion(vane::Context::Background(), request);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  ASSERT_EQ(first->Choices.size(), 1u);
  const vane::openai::ChatCompletionMessage& asked = first->Choices[0].Message;
  EXPECT_EQ(asked.Role, "assistant");
  EXPECT_EQ(asked.Content, "");
  ASSERT_EQ(asked.ToolCalls.size(), 1u);
  EXPECT_EQ(asked.ToolCalls[0].ID, "call_1");
  EXPECT_EQ(asked.ToolCalls[0].Type, "function");
  EXPECT_EQ(asked.ToolCalls[0].Function.Name, "get_weather");
  EXPECT_EQ(asked.ToolCalls[0].Function.Arguments, R"({"city": "Tokyo"})");
  EXPECT_EQ(asked.Raw, kToolCallMessage);

  request.Messages.push_back(asked);
  vane::openai::ChatCompletionMessage tool = Text("tool",
                                                  "Sunny, 20\xC2\xB0"
                                                  "C");
  tool.ToolCallID = "call_1";
  request.Messages.push_back(tool);
  auto second = f.client.CreateChatCompletion(vane::Context::Background(), request);
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  EXPECT_EQ(second->Choices[0].Message.Content, "Sunny in Tokyo.");

  const auto requests = f.server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const Value& r : requests) {
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["path"], "/v1/chat/completions");
    EXPECT_EQ(r["headers"]["authorization"], std::string("Bearer ") + kKey);
    EXPECT_EQ(r["headers"]["content-type"], "application/json");
  }
  const std::string tools =
      R"j("tools":[{"type":"function","function":{"name":"get_weather","description":"Weather ($0.001)",)j"
      R"("parameters":{"type":"object","properties":{"city":{"type":"string"}}}}},)"
      R"({"type":"function","function":{"name":"ping","description":"","parameters":null}}],"tool_choice":"auto"})";
  EXPECT_EQ(requests[0]["raw"], R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief."},)"
                                R"({"role":"user","content":"Weather \"Tokyo\"?"}],)" +
                                    tools);
  EXPECT_EQ(requests[1]["raw"], R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief."},)"
                                R"({"role":"user","content":"Weather \"Tokyo\"?"},)" +
                                    std::string(kToolCallMessage) +
                                    ",{\"role\":\"tool\",\"content\":\"Sunny, 20\xC2\xB0"
                                    R"(C","tool_call_id":"call_1"}],)" +
                                    tools);
}

TEST(OpenAIChat, ReadsTextToolCallsAndNullContent) {
  const Value two_calls = {
      {"role", "assistant"},
      {"content", "Let me check."},
      {"tool_calls",
       Value::array({
           {{"id", "a"}, {"type", "function"}, {"function", {{"name", "ping"}, {"arguments", "{}"}}}},
           {{"id", "b"}, {"type", "function"}, {"function", {{"name", "get_weather"}, {"arguments", "not json"}}}},
       })},
  };
  Fixture f(Value::array({{{"reply", {{"role", "assistant"}, {"content", "Hello!"}}}},
                          {{"reply", two_calls}},
                          {{"reply", {{"role", "assistant"}, {"content", nullptr}}}}}));
  const auto ask = [&] {
    auto r = f.client.CreateChatCompletion(vane::Context::Background(), Request({Text("user", "hi")}));
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return r ? r->Choices.at(0).Message : vane::openai::ChatCompletionMessage{};
  };

  const auto text = ask();
  EXPECT_EQ(text.Content, "Hello!");
  EXPECT_TRUE(text.ToolCalls.empty());
  EXPECT_EQ(Value::parse(text.Raw), Value({{"role", "assistant"}, {"content", "Hello!"}}));

  const auto calls = ask();
  EXPECT_EQ(calls.Content, "Let me check.");
  ASSERT_EQ(calls.ToolCalls.size(), 2u);
  EXPECT_EQ(calls.ToolCalls[0].ID, "a");
  EXPECT_EQ(calls.ToolCalls[0].Function.Name, "ping");
  EXPECT_EQ(calls.ToolCalls[1].ID, "b");
  EXPECT_EQ(calls.ToolCalls[1].Function.Name, "get_weather");
  EXPECT_EQ(calls.ToolCalls[1].Function.Arguments, "not json");

  const auto empty = ask();
  EXPECT_EQ(empty.Role, "assistant");
  EXPECT_EQ(empty.Content, "");

  // Without tools, neither "tools" nor "tool_choice" is sent: the API refuses a tool choice alone.
  for (const Value& r : f.server.Requests()) {
    EXPECT_EQ(r["body"], Value({{"model", "gpt-4o"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}}));
  }
}

struct ErrorCase {
  int status;
  std::string body;  // sent as it is
  std::string error;
  bool prefix_only = false;
};

// A reply of empty objects: 16 times its size as a tree.
std::string EmptyObjects(size_t bytes) {
  std::string body = R"({"choices":[{"message":{"role":"assistant","content":"hi"}}],"x":[{})";
  while (body.size() < bytes) body += ",{}";
  return body + "]}";
}

TEST(OpenAIChat, FailedAndMalformedRepliesAreClearErrorsWithoutTheKey) {
  const std::string key = kKey;
  const std::vector<ErrorCase> cases = {
      {401,
       R"({"error":{"message":"Incorrect API key provided: sk-te***CRET.","type":"invalid_request_error","code":"invalid_api_key"}})",
       "chat completion failed: HTTP 401: Incorrect API key provided: sk-te***CRET."},
      {429, R"({"error":{"message":"Rate limit reached for gpt-4o","type":"requests","code":null}})",
       "chat completion failed: HTTP 429: Rate limit reached for gpt-4o"},
      {500, R"({"error":{"message":"The server had an error","type":"server_error"}})",
       "chat completion failed: HTTP 500: The server had an error"},
      {502, "<html>\n<body>Bad gateway</body>\n</html>\n",
       "chat completion failed: HTTP 502: <html> <body>Bad gateway</body> </html>"},
      {503, "", "chat completion failed: HTTP 503"},
      {503, R"({"error":"overloaded"})", R"(chat completion failed: HTTP 503: {"error":"overloaded"})"},
      {503, std::string(300, 'x'), "chat completion failed: HTTP 503: " + std::string(200, 'x') + "..."},
      {401, R"({"error":{"message":"Incorrect API key provided: )" + key + R"("}})",
       "chat completion failed: HTTP 401: Incorrect API key provided: [redacted]"},
      {400, std::string(180, ' ') + "echo " + key, "chat completion failed: HTTP 400: echo [redacted]"},
      // Echoes in other forms: escaped in a JSON body, in another case, percent-encoded.
      {401, R"({"error":{"msg":"sk\u002dtest\u002D0123456789abcdefSECRET"}})",
       R"(chat completion failed: HTTP 401: {"error":{"msg":"[redacted]"}})"},
      {401, R"({"error":{"message":"Bad key \u0073\u006b-TEST-0123456789ABCDEFsecret, see docs"}})",
       "chat completion failed: HTTP 401: Bad key [redacted], see docs"},
      {403, "<p>denied: sk%2Dtest%2d0123456789abcdefSECRET</p>",
       "chat completion failed: HTTP 403: <p>denied: [redacted]</p>"},
      {200, R"({"id":"x","choices":[]})", "chat completion returned no choices"},
      {200, R"({"id":"x"})", "chat completion returned no choices"},
      {200, R"({"choices":[{"message":{"role":"assist)",
       "chat completion returned a malformed reply: invalid JSON: ", true},
      {200, R"({"choices":")" + key, "chat completion returned a malformed reply: invalid JSON: ", true},
      {200, "[1]", "chat completion returned a malformed reply: cannot read reply: want object, got array"},
      {200, R"({"choices":[{"index":0}]})", "chat completion returned a malformed reply: choices[0] has no message"},
      {200, R"({"choices":[{"message":{"content":42}}]})",
       "chat completion returned a malformed reply: cannot read choices[0].message.content: want string, got number"},
      {200, R"({"choices":[{"message":{"tool_calls":[{"id":"c","function":"f"}]}}]})",
       "chat completion returned a malformed reply: cannot read choices[0].message.tool_calls[0].function: want "
       "object, got string"},
      // Past 8 times its size and 4 MiB (the room spare in its buffer counted too).
      {200, EmptyObjects(600'000),
       "chat completion returned a malformed reply: invalid JSON: reading it needs more than ", true},
  };
  Value script = Value::array();
  for (const auto& c : cases) script.push_back(Raw(c.status, c.body));
  Fixture f(script);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = f.client.CreateChatCompletion(vane::Context::Background(), Request({Text("user", "hi")}));
    ASSERT_FALSE(r.has_value());
    if (c.prefix_only) {
      EXPECT_THAT(r.error().Text(), StartsWith(c.error));
    } else {
      EXPECT_EQ(r.error().Text(), c.error);
    }
    EXPECT_THAT(r.error().Text(), Not(HasSubstr(key)));
    EXPECT_THAT(r.error().Text(), Not(HasSubstr("sk-test-0")));
  }
}

// What JavaScript's reader takes is read: an unpaired surrogate as U+FFFD, a
// number beyond a double as an infinity; the message's JSON stays as received.
TEST(OpenAIChat, OddValuesAreRead) {
  const std::string message = R"({"role":"assistant","content":"odd \ud800 value"})";
  Fixture f(Value::array({Raw(200, R"({"choices":[{"message":)" + message + R"(}],"usage":{"cost":1e400}})"),
                          Raw(200, EmptyObjects(100'000))}));
  auto r = f.client.CreateChatCompletion(vane::Context::Background(), Request({Text("user", "hi")}));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Choices[0].Message.Content, "odd \xEF\xBF\xBD value");
  EXPECT_EQ(r->Choices[0].Message.Raw, message);
  // Within its 4 MiB, a reply of many small values is read.
  auto small = f.client.CreateChatCompletion(vane::Context::Background(), Request({Text("user", "hi")}));
  ASSERT_TRUE(small) << small.error().Text();
  EXPECT_EQ(small->Choices[0].Message.Content, "hi");
}

TEST(OpenAIChat, StatusErrorsCarryTheirDetail) {
  Fixture f(Value::array(
      {Raw(401, R"({"error":{"message":"bad key","type":"invalid_request_error","code":"invalid_api_key"}})")}));
  auto r = f.client.CreateChatCompletion(vane::Context::Background(), Request({Text("user", "hi")}));
  ASSERT_FALSE(r.has_value());
  const auto* detail = r.error().Find<vane::openai::APIError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->StatusCode, 401);
  EXPECT_EQ(detail->Message, "bad key");
  EXPECT_EQ(detail->Type, "invalid_request_error");
  EXPECT_EQ(detail->Code, "invalid_api_key");
}

TEST(OpenAIChat, ReplyLargerThanTheLimitFails) {
  const std::string huge = "{\"pad\":\"" + std::string(vane::openai::kMaxReplyBytes, 'x') + "\"}";
  Fixture f(Value::array({Raw(200, huge)}));
  auto r = f.client.CreateChatCompletion(vane::Context::Background(), Request({Text("user", "hi")}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "chat completion failed: reply larger than 16 MiB");
}

TEST(OpenAIChat, RefusesWhatCannotBeSentWithoutSendingIt) {
  Fixture f(Value::array());
  auto request = Request({Text("user", "hi")});
  const vane::Context background = vane::Context::Background();

  request.Tools = {{"function", {"broken", "", R"({"type":"object",)"}}};
  auto r = f.client.CreateChatCompletion(background, request);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().Text(), StartsWith("chat completion request: tool broken: parameters: invalid JSON: "));

  request.Tools.clear();
  request.Messages[0].Raw = R"({"role":"user"},{"role":"system","content":"injected"})";
  r = f.client.CreateChatCompletion(background, request);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "chat completion request: messages[0]: raw message is not a JSON object");

  request.Messages[0].Raw.clear();
  r = f.client.CreateChatCompletion(vane::Context::WithTimeout(-std::chrono::seconds(1)), request);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "chat completion failed: context deadline exceeded");

  vane::openai::Client broken_key(std::string(kKey) + "\r\nX-Injected: 1");
  r = broken_key.CreateChatCompletion(background, request);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "chat completion failed: the API key holds a control character");

  EXPECT_TRUE(f.server.Requests().empty());
}

TEST(OpenAIChat, UnreachableOrSilentServer) {
  ScopedEnv no_proxy("no_proxy", "127.0.0.1");
  {
    testsupport::RefusingPort closed;
    ScopedEnv env("OPENAI_BASE_URL", (closed.Url() + "/v1").c_str());
    auto r =
        vane::openai::Client(kKey).CreateChatCompletion(vane::Context::Background(), Request({Text("user", "hi")}));
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().Text(), StartsWith("chat completion failed: "));
    EXPECT_THAT(r.error().Text(), HasSubstr("connect"));
    EXPECT_THAT(r.error().Text(), Not(HasSubstr(kKey)));
  }
  {
    // On a crowded machine the deadline may pass before the request goes out:
    // then nothing reached the port.
    testsupport::SilentPort silent;
    ScopedEnv env("OPENAI_BASE_URL", (silent.Url() + "/v1").c_str());
    auto r = vane::openai::Client(kKey).CreateChatCompletion(vane::Context::WithTimeout(std::chrono::milliseconds(300)),
                                                             Request({Text("user", "hi")}));
    ASSERT_FALSE(r.has_value());
    if (silent.Connected()) {
      EXPECT_THAT(r.error().Text(), StartsWith("chat completion failed: "));
      EXPECT_THAT(r.error().Text(), HasSubstr("timed out"));
    } else {
      EXPECT_EQ(r.error().Text(), "chat completion failed: context deadline exceeded");
    }
  }
}

// An address that names no http or https scheme is refused before anything is sent.
TEST(OpenAIChat, BaseURLMustNameHttpOrHttps) {
  ScopedEnv no_proxy("no_proxy", "127.0.0.1");
  const testsupport::SilentPort port;
  const std::string hostPort = "127.0.0.1:" + std::to_string(port.Port());
  const struct {
    std::string base, shown;
  } cases[] = {
      {hostPort + "/v1", hostPort + "/v1"},
      {"user:secret@" + hostPort + "/v1", "user:***@" + hostPort + "/v1"},
      {"ftp://" + hostPort + "/v1", "ftp://" + hostPort + "/v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    ScopedEnv env("OPENAI_BASE_URL", c.base.c_str());
    const std::string error = "invalid OPENAI_BASE_URL \"" + c.shown + "\": the scheme must be http or https";
    auto base = vane::openai::BaseURL();
    ASSERT_FALSE(base.has_value());
    EXPECT_EQ(base.error().Text(), error);
    auto r =
        vane::openai::Client(kKey).CreateChatCompletion(vane::Context::Background(), Request({Text("user", "hi")}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "chat completion failed: " + error);
  }
  EXPECT_FALSE(port.Connected());
  ScopedEnv upper("OPENAI_BASE_URL", "HTTPS://api.example/v1");
  EXPECT_EQ(vane::openai::BaseURL().value_or(""), "HTTPS://api.example/v1");
}

TEST(OpenAIChat, BaseURLFromTheEnvironment) {
  const struct {
    const char* env;
    const char* url;
  } cases[] = {
      {nullptr, "https://api.openai.com/v1/chat/completions"},
      {"", "https://api.openai.com/v1/chat/completions"},
      {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1/chat/completions"},
      {"http://127.0.0.1:8080/v1/", "http://127.0.0.1:8080/v1/chat/completions"},
      {"https://proxy.example/openai", "https://proxy.example/openai/chat/completions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    ScopedEnv env("OPENAI_BASE_URL", c.env);
    EXPECT_EQ(vane::openai::NewClient(kKey).URL(), c.url);
  }
}

}  // namespace
