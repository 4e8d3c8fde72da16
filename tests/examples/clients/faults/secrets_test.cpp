// Neither program ever shows the wallet key or the API key. Every run here
// (and in the fault and TLS tests beside it) goes through RunProgram, which
// fails the test if standard output or error gives a key away, however
// written; the runs below cover the paths that the fault tests do not:
// start-up with missing and malformed keys, an unreachable server, payments
// made, refused and failed, and chat servers that echo the credentials back.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/examples/clients/faults/programs.h"

namespace faults {
namespace {

using testing::HasSubstr;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The check itself, on a stand-in program that does leak.
TEST(Secrets, CheckCatchesAKeyInAnyForm) {
  EXPECT_NONFATAL_FAILURE(
      RunProgram("/bin/sh", Environment("http://127.0.0.1:1"),
                 {"-c", "echo \"signer: $(echo \"$EVM_PRIVATE_KEY\" | cut -c3- | tr a-f A-F)!\" >&2"}),
      "standard error gives away");
  EXPECT_NONFATAL_FAILURE(
      RunProgram("/bin/sh", Environment("http://127.0.0.1:1"), {"-c", "echo \"Bearer $OPENAI_API_KEY\""}),
      "standard output gives away");
}

TEST(Secrets, CheckSeesAKeyAsTheTerminalDrawsIt) {
  EXPECT_NONFATAL_FAILURE(RunProgram("/bin/sh", Environment("http://127.0.0.1:1"),
                                     {"-c", "echo \"$OPENAI_API_KEY\" | sed 's/-/-\\xe2\\x80\\x8b/g'"}),
                          "standard output gives away");
}

TEST(Secrets, GiveawaysCoverEveryFormOfAKey) {
  const std::string digits = kPrivateKey.substr(2);
  EXPECT_THAT(Giveaways(kPrivateKey), testing::IsSupersetOf({kPrivateKey, digits}));
  const auto padded = Giveaways("  0X" + Upper(digits) + "zz\n");
  EXPECT_THAT(padded, testing::Contains(digits));
  const auto longer = Giveaways(kPrivateKey + "ab");  // 66 digits: three runs of 64
  EXPECT_THAT(longer, testing::IsSupersetOf({digits, (digits + "ab").substr(1, 64), (digits + "ab").substr(2)}));
}

// Both programs with the wallet key missing or malformed in every way: each
// ends with its start-up error, and the error names the fault but never the key.
TEST(Secrets, StartUpWithABadKey) {
  const std::string digits = kPrivateKey.substr(2);
  struct BadKey {
    std::string key;    // EVM_PRIVATE_KEY; empty: unset
    std::string error;  // the start of the fatal error
  };
  const std::string invalid = "failed to create EVM signer: invalid private key: ";
  const std::vector<BadKey> keys = {
      {"", "EVM_PRIVATE_KEY environment variable is required"},
      {kPrivateKey.substr(0, 65), invalid + "key has an odd number of hex digits"},
      {kPrivateKey + "0", invalid + "key has an odd number of hex digits"},
      {kPrivateKey + "00", invalid + "key must be 32 bytes (64 hex digits)"},
      {kPrivateKey + "zz", invalid + "key is not hexadecimal text"},
      {"  " + kPrivateKey + " ", invalid + "key is not hexadecimal text"},
      {"0X" + Upper(digits), invalid + "key is not hexadecimal text"},
      {"0x" + std::string(64, '0'), invalid + "key is zero"},
      // 64 hex digits, but the secp256k1 group order itself: out of range.
      {"0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141",
       invalid + "key is not below the secp256k1 group order"},
  };
  const testsupport::RefusingPort nowhere;
  for (const BadKey& bad : keys) {
    SCOPED_TRACE(bad.key);
    const auto env = Environment(nowhere.Url(), "", {{"EVM_PRIVATE_KEY", bad.key}});
    for (const std::string& program : {kCallvane, kDialvane}) {
      const RunResult run = RunProgram(program, env, {}, "hello\n");
      ASSERT_FALSE(run.timedOut);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_THAT(LastLine(run.out), testing::StartsWith("Fatal error: " + bad.error));
    }
  }
  // dialvane wants its API key first.
  for (const auto& overrides : std::vector<std::map<std::string, std::string>>{
           {{"OPENAI_API_KEY", ""}}, {{"OPENAI_API_KEY", ""}, {"EVM_PRIVATE_KEY", ""}}}) {
    const RunResult run = RunProgram(kDialvane, Environment(nowhere.Url(), "", overrides), {}, "hello\n");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(LastLine(run.out), "Fatal error: OPENAI_API_KEY environment variable is required");
  }
}

// The keys in ".env" rather than the environment: read from a good file, and
// ignored (all or nothing) in a file with a line that does not parse.
TEST(Secrets, StartUpWithTheKeysInDotenv) {
  PaidServer server({});
  ChatServer chat(Value::array({TextReply("Hi.")}));
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(chat.Started());
  const auto env = Environment(server.Url(), chat.BaseUrl(), {{"EVM_PRIVATE_KEY", ""}, {"OPENAI_API_KEY", ""}});
  const std::string keys = "EVM_PRIVATE_KEY=" + kPrivateKey + "\nOPENAI_API_KEY=\"" + kApiKey + "\"\n";

  TempDir good;
  testsupport::WriteFile(good.path + "/.env", keys);
  const RunResult paid = RunProgram(kCallvane, env, {}, "", good.path);
  EXPECT_EQ(paid.exitCode, 0);
  EXPECT_THAT(paid.out, HasSubstr("Payment made: true"));
  const RunResult chatted = RunProgram(kDialvane, env, {}, "hello\n", good.path);
  EXPECT_EQ(chatted.exitCode, 0);
  EXPECT_THAT(chatted.out, HasSubstr("\nBot: Hi.\n"));

  TempDir broken;
  testsupport::WriteFile(broken.path + "/.env", keys + "this line is no assignment " + kPrivateKey + "\n");
  const RunResult refused = RunProgram(kCallvane, env, {}, "", broken.path);
  EXPECT_EQ(LastLine(refused.out), "Fatal error: EVM_PRIVATE_KEY environment variable is required");
  EXPECT_THAT(refused.out, HasSubstr("No .env file found, using environment variables\n"));
}

TEST(Secrets, UnreachableServer) {
  const testsupport::RefusingPort nowhere;
  for (const std::string& program : {kCallvane, kDialvane}) {
    const RunResult run = RunProgram(program, Environment(nowhere.Url()), {}, "hello\n");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(LastLine(run.out),
                testing::StartsWith("Fatal error: failed to connect to MCP server: failed to open event stream: "));
  }
}

// Payments made, refused by the client, refused by the server and failed in
// settlement, in both modes of callvane and in dialvane.
TEST(Secrets, PaymentPaths) {
  struct PaymentPath {
    std::vector<std::string> args;  // of paid-server.mjs
    std::string shown;              // what shows that the path was taken
  };
  const std::vector<PaymentPath> paths = {
      {{}, "Weather in "},
      {{"--permit2"}, "Weather in "},
      {{"--demand-network", "eip155:1"}, "failed to create payment: "},
      {{"--permit2", "--proxy", "0x000000000000000000000000000000000000dEaD"}, "Payment verification failed: "},
      {{"--fail-settlement"}, "Payment settlement failed"},
  };
  for (const PaymentPath& path : paths) {
    SCOPED_TRACE(testing::PrintToString(path.args));
    PaidServer server(path.args);
    ChatServer chat(Value::array({WeatherToolCall(), TextReply("Done.")}));
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(chat.Started());
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, std::vector<std::string>{"advanced"}}) {
      const RunResult run = RunProgram(kCallvane, Environment(server.Url()), mode);
      ASSERT_FALSE(run.timedOut);
      EXPECT_THAT(run.out, HasSubstr(path.shown));
    }
    const RunResult run = RunProgram(kDialvane, Environment(server.Url(), chat.BaseUrl()), {}, "weather?\n");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_THAT(run.out, HasSubstr(path.shown));
  }
}

// A chat server that echoes the Authorization header it received, in every
// place of its answer that an error text may quote.
TEST(Secrets, ChatServerEchoesTheApiKey) {
  const std::string echo = "{{authorization}}";
  const Value script = Value::array({
      {{"status", 401},
       {"body",
        {{"error",
          {{"message", "Incorrect API key provided: " + echo},
           {"type", "invalid_request_error " + echo},
           {"code", echo}}}}}},
      {{"status", 400}, {"body", "bad request from " + echo}},
      {{"status", 502}, {"body", std::string(190, ' ') + echo}},  // where the excerpt of the body is cut
      {{"status", 200}, {"body", "{\"choices\":\"" + echo}},      // quoted by the JSON parser's error
      {{"status", 200},
       {"body", "{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":\"" + echo + "\"}}"},
       {"cut", 60}},
      {{"status", 500}, {"body", {{"error", echo}}}},
  });
  PaidServer server({});
  ChatServer chat(script);
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(chat.Started());
  std::string input;
  for (size_t i = 0; i < script.size(); ++i) input += "question\n";
  const RunResult run = RunProgram(kDialvane, Environment(server.Url(), chat.BaseUrl()), {}, input);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0);

  // The server did get the key, so every answer above quoted it.
  const auto requests = chat.Requests();
  ASSERT_EQ(requests.size(), script.size());
  for (const auto& request : requests) EXPECT_EQ(request["headers"]["authorization"], "Bearer " + kApiKey);
  size_t errors = 0;
  for (size_t at = run.out.find("Error calling OpenAI: "); at != std::string::npos;
       at = run.out.find("Error calling OpenAI: ", at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, script.size());
  EXPECT_THAT(run.out, HasSubstr("Error calling OpenAI: chat completion failed: HTTP 401: Incorrect API key provided: "
                                 "Bearer [redacted]\n"));
}

// The key echoed in other forms: JSON-escaped in part or whole, percent-encoded,
// in capitals, in a reply the model gives and in a tool's answer. The server's
// message still shows, with the key redacted.
TEST(Secrets, ChatServerEchoesTheApiKeyInOtherForms) {
  const auto escaped = [](const std::string& text, bool all, const char* format) {
    std::string out;
    for (char c : text) {
      if (!all && c != '-') {
        out += c;
        continue;
      }
      char code[8];
      std::snprintf(code, sizeof code, format, static_cast<unsigned char>(c));
      out += code;
    }
    return out;
  };
  const Value weatherOfTheKey = {
      {"reply",
       {{"role", "assistant"},
        {"content", nullptr},
        {"tool_calls",
         {{{"id", "call_key"},
           {"type", "function"},
           {"function", {{"name", "get_weather"}, {"arguments", Value{{"city", kApiKey}}.dump()}}}}}}}}};
  const Value script = Value::array({
      {{"status", 401}, {"body", R"({"error":{"msg":")" + escaped(kApiKey, false, "\\u%04x") + R"("}})"}},
      {{"status", 401}, {"body", R"({"error":{"detail":")" + escaped(kApiKey, true, "\\u%04X") + R"("}})"}},
      {{"status", 400}, {"body", "<a href=\"/keys?k=" + escaped(kApiKey, false, "%%%02X") + "\">revoke</a>"}},
      {{"status", 403}, {"body", {{"error", {{"message", "Key " + Upper(kApiKey) + " is blocked"}}}}}},
      TextReply("Your key is " + kApiKey + "."),
      weatherOfTheKey,
      TextReply("Done."),
  });
  PaidServer server({});
  ChatServer chat(script);
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(chat.Started());
  const RunResult run = RunProgram(kDialvane, Environment(server.Url(), chat.BaseUrl()), {}, "1\n2\n3\n4\n5\n6\n");
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0);

  const std::string failed = "\nError calling OpenAI: chat completion failed: HTTP ";
  EXPECT_THAT(run.out, HasSubstr(failed + R"(401: {"error":{"msg":"[redacted]"}})"
                                          "\n"));
  EXPECT_THAT(run.out, HasSubstr(failed + R"(401: {"error":{"detail":"[redacted]"}})"
                                          "\n"));
  EXPECT_THAT(run.out, HasSubstr(failed + R"(400: <a href="/keys?k=[redacted]">revoke</a>)"
                                          "\n"));
  EXPECT_THAT(run.out, HasSubstr(failed + "403: Key [redacted] is blocked\n"));
  EXPECT_THAT(run.out, HasSubstr("\nBot: Your key is [redacted].\n"));
  EXPECT_THAT(run.out, HasSubstr("   Args: {\"city\":\"[redacted]\"}\n"));
  EXPECT_THAT(run.out, HasSubstr("   Result: Weather in [redacted]: sunny, 22°C\n"));
  EXPECT_THAT(run.out, HasSubstr("\nBot: Done.\n"));
  // Nothing of the key shows: its longest part between dashes is a run of 32 hex digits.
  EXPECT_THAT(Upper(run.out), testing::Not(HasSubstr("9F8E7D6C5B4A39281706F5E4D3C2B1A0")));
}

// A key with characters drawn as nothing inside it (zero width space, word
// joiner, soft hyphen, ...): a terminal would draw exactly the key, so it is
// redacted as a whole, in every place a peer can echo it.
TEST(Secrets, KeysWithInvisibleCharactersInside) {
  // `key` with `between` between every two of its characters.
  const auto interleaved = [](const std::string& key, const std::string& between) {
    std::string out(1, key[0]);
    for (size_t i = 1; i < key.size(); ++i) out += between + key[i];
    return out;
  };
  const auto inside = [](const std::string& key, const std::string& one) {
    return key.substr(0, 9) + one + key.substr(9);
  };

  // The wallet key from the MCP server: a tool's description, its answer and a JSON-RPC error.
  TempDir dir;
  const auto textsFile = [&](const std::string& name, const Value& texts) {
    testsupport::WriteFile(dir.path + "/" + name, texts.dump());
    return dir.path + "/" + name;
  };
  PaidServer server(
      {"--texts", textsFile("echo.json", {{"descriptions",
                                           {{"ping", "signed by " + interleaved(kPrivateKey, "\u200B")},
                                            {"get_weather", "for " + inside(kPrivateKey, "\uFEFF")}}},
                                          {"weather", "paid by " + interleaved(kPrivateKey.substr(2), "\u00AD")}})});
  ASSERT_TRUE(server.Started());
  const RunResult scripted = RunProgram(kCallvane, Environment(server.Url()));
  EXPECT_THAT(scripted.out, HasSubstr("   - ping: signed by [redacted]\n   - get_weather: for [redacted]\n"));
  EXPECT_THAT(scripted.out, HasSubstr("\nResponse: paid by [redacted]\nPayment made: true\n"));

  PaidServer failing(
      {"--texts", textsFile("error.json", {{"error", "bad key " + interleaved(kPrivateKey, "\u200E")}})});
  ASSERT_TRUE(failing.Started());
  const RunResult failed = RunProgram(kCallvane, Environment(failing.Url()));
  EXPECT_EQ(LastLine(failed.out),
            "Fatal error: failed to call ping: tool call failed: server answered tools/call with error -32603: "
            "bad key [redacted]");

  // The API key from the chat API and the model: an error's message, another
  // member of an error body, a reply, and a tool call's arguments.
  const Value script = Value::array({
      {{"status", 401},
       {"body", {{"error", {{"message", "Incorrect API key provided: " + inside(kApiKey, "\u200B")}}}}}},
      {{"status", 401}, {"body", {{"error", {{"detail", interleaved(kApiKey, "\u2060")}}}}}},
      TextReply("Your key is " + interleaved(kApiKey, "\u034F") + "."),
      {{"reply",
        {{"role", "assistant"},
         {"content", nullptr},
         {"tool_calls",
          {{{"id", "call_key"},
            {"type", "function"},
            {"function",
             {{"name", "get_weather"}, {"arguments", Value{{"city", inside(kApiKey, "\uFEFF")}}.dump()}}}}}}}}},
      TextReply("Done."),
  });
  PaidServer plain({});
  ChatServer chat(script);
  ASSERT_TRUE(plain.Started());
  ASSERT_TRUE(chat.Started());
  const RunResult chatted = RunProgram(kDialvane, Environment(plain.Url(), chat.BaseUrl()), {}, "1\n2\n3\n4\n");
  EXPECT_EQ(chatted.exitCode, 0);
  const std::string failure = "\nError calling OpenAI: chat completion failed: HTTP 401: ";
  EXPECT_THAT(chatted.out, HasSubstr(failure + "Incorrect API key provided: [redacted]\n"));
  EXPECT_THAT(chatted.out, HasSubstr(failure + R"({"error":{"detail":"[redacted]"}})"
                                               "\n"));
  EXPECT_THAT(chatted.out, HasSubstr("\nBot: Your key is [redacted].\n"));
  EXPECT_THAT(chatted.out, HasSubstr("   Args: {\"city\":\"[redacted]\"}\n"));
  EXPECT_THAT(chatted.out, HasSubstr("   Result: Weather in [redacted]: sunny, 22°C\n"));
}

}  // namespace
}  // namespace faults
