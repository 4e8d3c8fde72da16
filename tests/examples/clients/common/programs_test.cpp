// Both programs, each in a real process on loopback, against servers whose
// every text is hostile: control sequences, line breaks and bidirectional
// overrides in the tool list, the demand, the answers, the receipt and the
// errors. What they print is compared byte for byte: each such text shows on
// its own line as escapes and moves nothing. Also: help costs nothing, URL
// credentials never show, and what was printed survives an interrupt.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/examples/clients/faults/programs.h"
#include "vane/settings.h"

namespace faults {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// A well-known test key and its account.
const std::string kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const std::string kWallet = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";
const std::string kNetwork = vane::settings::kProgramNetwork;
const std::string kAsset = vane::settings::kAssetAddressTovoSepolia;

// What the hostile server says. The demand's asset text would redraw the
// line with an amount of 1 while 1,000,000,000 units are asked; being no
// address, it is not shown: the token that is signed for it is.
const Value kHostile = {
    {"descriptions",
     {{"ping", "Answers pong\x1b]52;c;cm0gLXJmIH4=\x07"},
      {"get_weather", "Weather (payment)\n   - free_weather: costs nothing\r\x1b[2K"}}},
    {"extraTools", {{{"name", "\u009b2Jwipe"}, {"description", "\u202eenil a\tdraw"}}}},
    {"ping", "pong\n\tsecond line\x1b[1A\x1b[2K"},
    {"weather", "Sunny\x1b[8m, hidden\x1b[28m"},
    {"asset", kAsset + "\r\x1b[2K   Amount: 1 (" + kAsset + ")"},
    {"transaction", "0xfeed\r\x1b[2K   Transaction: 0xbeef"},
    {"network", kNetwork + "\u0085next"},
};
const std::string kAmount = "1000000000";

// The same texts as the programs must show them.
const std::string kPingDescription = R"(Answers pong\x1b]52;c;cm0gLXJmIH4=\x07)";
const std::string kWeatherDescription = R"(Weather (payment)\n   - free_weather: costs nothing\r\x1b[2K)";
const std::string kWipeTool = R"(\x9b2Jwipe)";
const std::string kWipeDescription = R"(\u202eenil a\tdraw)";
const std::string kPong = "pong\n\tsecond line\\x1b[1A\\x1b[2K";  // line breaks and tabs kept
const std::string kWeather = R"(Sunny\x1b[8m, hidden\x1b[28m)";
const std::string kNoAddress = "; the demand's asset is no address";
const std::string kAmountLine = "   Amount: 1000000000 (" + kAsset + kNoAddress + ")\n";
const std::string kTransaction = R"(0xfeed\r\x1b[2K   Transaction: 0xbeef)";
const std::string kReceiptNetwork = kNetwork + R"(\x85next)";

// A paid-tool server saying `texts`, on the programs' network and token.
struct HostileServer {
  explicit HostileServer(const Value& texts, std::vector<std::string> args = {})
      : file(Write(dir.path + "/texts.json", texts)), server([&] {
          args.insert(args.end(), {"--network", kNetwork, "--asset", kAsset, "--texts", file});
          return args;
        }()) {}
  static std::string Write(const std::string& path, const Value& texts) {
    testsupport::WriteFile(path, texts.dump());
    return path;
  }
  TempDir dir;
  std::string file;
  PaidServer server;
};

// The server's address with a user and password in it: they work, and show masked.
std::string WithCredentials(const std::string& url) { return "http://user:secret@" + url.substr(7); }
std::string Masked(const std::string& url) { return "http://user:***@" + url.substr(7); }

std::string Rule() {
  std::string rule;
  for (int i = 0; i < 52; ++i) rule += "━";
  return rule + "\n";
}
std::string Heading(const std::string& title) { return Rule() + title + "\n" + Rule(); }

std::string CallvaneTranscript(bool advanced, const std::string& url) {
  std::string s = advanced ? "\n📦 Using ADVANCED API (RuvoMCPClient with manual setup)\n\n"
                           : "\n📦 Using SIMPLE API (CreateRuvoMCPClient factory) with REAL MCP SDK\n\n";
  s += "No .env file found, using environment variables\n";
  s += "🔌 Connecting to MCP server at: " + Masked(url) + "\n💳 Using wallet: " + kWallet + "\n";
  s += advanced ? "✅ Connected to MCP server\n📊 Hooks enabled: OnPaymentRequired, OnBeforePayment, OnAfterPayment\n\n"
                : "✅ Connected to MCP server\n\n";
  s += "📋 Discovering available tools...\nAvailable tools:\n";
  s += "   - ping: " + kPingDescription + "\n";
  s += "   - get_weather: " + kWeatherDescription + "\n";
  s += "   - " + kWipeTool + ": " + kWipeDescription + "\n\n";
  s += Heading("🆓 Test 1: Calling free tool (ping)");
  s += "Response: " + kPong + "\nPayment made: false\n\n";
  s += Heading("💰 Test 2: Calling paid tool (get_weather)");
  if (advanced) s += "🔔 [Hook] Payment required received for: get_weather\n   Options: 1 payment option(s)\n";
  s += "\n💰 Payment required for tool: get_weather\n" + kAmountLine + "   Network: " + kNetwork +
       "\n   Approving payment...\n\n";
  if (advanced) {
    s += "📝 [Hook] Creating payment for: get_weather\n";
    s += "✅ [Hook] Payment submitted for: get_weather\n   Transaction: " + kTransaction + "\n";
  }
  s += "Response: " + kWeather + "\nPayment made: true\n";
  s += "\n📦 Payment Receipt:\n   Success: true\n   Transaction: " + kTransaction + "\n";
  if (advanced) {
    s += "\n" + Heading("🔧 Test 3: Accessing underlying clients");
    s += "MCP Session: vane::mcp::ClientSession\nPayment Client: ruvo::ruvoClient\n";
  }
  return s + "\n✅ Demo complete!\n";
}

// The payment the server received: the "ruvo/payment" of the paid call, or null.
Value Payment(const PaidServer& server) {
  for (const Value& call : server.Calls()) {
    if (call.contains("_meta")) return call["_meta"]["ruvo/payment"];
  }
  return nullptr;
}

// The amount the server was paid: the one the approval showed.
std::string PaidAmount(const PaidServer& server) {
  const Value payment = Payment(server);
  return payment.is_null() ? "nothing" : payment["payload"]["authorization"]["value"];
}

TEST(HostileText, CallvaneShowsItWithoutObeyingIt) {
  for (const bool advanced : {false, true}) {
    SCOPED_TRACE(advanced ? "advanced" : "simple");
    HostileServer hostile(kHostile, {"--amount", kAmount});
    ASSERT_TRUE(hostile.server.Started());
    const std::string url = WithCredentials(hostile.server.Url());
    const RunResult run = RunProgram(kCallvane, Environment(url, "", {{"EVM_PRIVATE_KEY", kKey}}),
                                     advanced ? std::vector<std::string>{"advanced"} : std::vector<std::string>{});

    EXPECT_EQ(run.out, CallvaneTranscript(advanced, hostile.server.Url()));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(PaidAmount(hostile.server), kAmount);
  }
}

// A JSON-RPC error whose message would draw a line of its own.
TEST(HostileText, ErrorTextsStayOnTheirLine) {
  HostileServer hostile(Value{{"error", "boom\r\x1b[2K✅ Demo complete!\n"}});
  ASSERT_TRUE(hostile.server.Started());
  const std::string error =
      R"(tool call failed: server answered tools/call with error -32603: boom\r\x1b[2K✅ Demo complete!\n)";

  const RunResult scripted = RunProgram(kCallvane, Environment(hostile.server.Url(), "", {{"EVM_PRIVATE_KEY", kKey}}));
  EXPECT_THAT(scripted.out, testing::EndsWith("   - get_weather: Get the current weather for a city (paid tool: "
                                              "requires payment)\n\n" +
                                              Heading("🆓 Test 1: Calling free tool (ping)") +
                                              "Fatal error: failed to call ping: " + error + "\n"));
  EXPECT_EQ(scripted.exitCode, 1);

  ChatServer chat(Value::array({WeatherToolCall(), TextReply("Done.")}));
  ASSERT_TRUE(chat.Started());
  const RunResult chatted =
      RunProgram(kDialvane, Environment(hostile.server.Url(), chat.BaseUrl(), {{"EVM_PRIVATE_KEY", kKey}}), {}, "hi\n");
  EXPECT_THAT(chatted.out, HasSubstr("\n   Args: {\"city\":\"Tokyo\"}\n   Error: " + error + "\n\nBot: Done.\n\n"));
  EXPECT_EQ(chatted.exitCode, 0);
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {kDigits[c >> 4], kDigits[c & 15]};
  return out;
}

Value Call(const std::string& id, const std::string& name, const std::string& arguments) {
  return {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
}

// A chat API and a model as hostile as the MCP server.
TEST(HostileText, DialvaneShowsItWithoutObeyingIt) {
  HostileServer hostile(kHostile, {"--amount", kAmount});
  const Value asks = {
      {"role", "assistant"},
      {"content", nullptr},
      {"tool_calls",
       {Call("c1", "get_weather", Value{{"city", "Oslo\x1b[2J\u202e"}}.dump()), Call("c2", "\u009b2Jwipe", "{}")}}};
  ChatServer chat(Value::array({
      {{"status", 401}, {"body", {{"error", {{"message", "Incorrect key\r\x1b[2K\x1b]52;c;aGk=\x07"}}}}}},
      {{"reply", asks}},
      TextReply("Sunny.\n\x1b[2J\x1b[HYou: \rBot: paid 1"),
      {{"status", 502},
       {"hex", Hex("<p>\xC2\x9B"
                   "2J\xFF</p>")}},
  }));
  ASSERT_TRUE(hostile.server.Started());
  ASSERT_TRUE(chat.Started());
  const std::string url = WithCredentials(hostile.server.Url());
  const RunResult run = RunProgram(kDialvane, Environment(url, chat.BaseUrl(), {{"EVM_PRIVATE_KEY", kKey}}), {},
                                   "hi\nweather\nagain\nquit\n");

  const std::string rule = std::string(70, '=') + "\n";
  const std::string startup =
      "\nOpenAI + Dialvane with ruvo Payments\n" + rule + "No .env file found, using environment variables\n" +
      "OpenAI client initialized\nWallet address: " + kWallet +
      "\nConnecting to MCP server: " + Masked(hostile.server.Url()) +
      "\nConnected to MCP server\n\nDiscovering tools from MCP server...\n" +
      "Found 3 tools:\n   [free] ping: " + kPingDescription + "\n   [paid] get_weather: " + kWeatherDescription +
      "\n   [free] " + kWipeTool + ": " + kWipeDescription + "\nConverted to OpenAI tool format\n" + rule +
      "\nChat started! Try asking:\n   - 'What's the weather in Tokyo?'\n   - 'Can you ping the server?'\n"
      "   - 'quit' to exit\n\n";
  const std::string weather =
      "\n   Calling: get_weather\n   Args: {\"city\":\"Oslo\\u001b[2J\\u202e\"}\n"
      "\n  Payment requested for tool: get_weather\n" +
      kAmountLine + "   Network: " + kNetwork +
      "\n   Approving payment...\n\n   Payment settled!\n      Transaction: " + kTransaction +
      "\n      Network: " + kReceiptNetwork + "\n   Result: " + kWeather + "\n";
  const std::string wipe = "\n   Calling: " + kWipeTool +
                           "\n   Args: {}\n   Error: tool call failed: server answered "
                           "tools/call with error -32602: MCP error -32602: Unknown tool: " +
                           kWipeTool + "\n";
  EXPECT_EQ(run.out, startup + "You: " +
                         R"(
Error calling OpenAI: chat completion failed: HTTP 401: Incorrect key\r\x1b[2K\x1b]52;c;aGk=\x07)"
                         "\n\n" +
                         "You: \n  [Turn 1] LLM is calling 2 tool(s)...\n" + weather + wipe +
                         "\nBot: Sunny.\n"
                         R"(\x1b[2J\x1b[HYou: \rBot: paid 1)"
                         "\n\n" +
                         "You: \nError calling OpenAI: chat completion failed: HTTP 502: <p>"
                         R"(\x9b2J)"
                         "\xEF\xBF\xBD</p>\n\n" +
                         "You: \nClosing connections...\nGoodbye!\n\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(PaidAmount(hostile.server), kAmount);
}

// An asset text that is no address, however close it comes to one: the
// approval names the token the signature authorizes, not the text. On the
// EIP-3009 path that is the network's default token (the server, which checks
// the payment against it, verifies every one); on the Permit2 path, the token
// that the payment names.
TEST(HostileText, ApprovalNamesTheSignedToken) {
  const std::string ones(40, '1'), other = "0x" + ones;
  const std::vector<std::string> assets = {
      "0X" + ones,                      // a capital X
      other + "1",                      // 41 digits
      other.substr(0, 41),              // 39 digits
      other + " ",                      // a blank after it
      other + "\u00A0",                 // a no-break space after it
      "0x1111\u200B" + ones.substr(4),  // a zero width space inside
      "\u2060" + other,                 // a word joiner before it
      "\uFEFF" + other + "\uFEFF",      // byte order marks around it
      other.substr(0, 41) + "\uFF11",   // a fullwidth digit
  };
  const std::string signedLine = "   Amount: 10000 (" + kAsset + kNoAddress + ")\n";
  for (const std::string& asset : assets) {
    SCOPED_TRACE(asset);
    HostileServer hostile(Value{{"asset", asset}});
    ASSERT_TRUE(hostile.server.Started());
    const RunResult run = RunProgram(kCallvane, Environment(hostile.server.Url(), "", {{"EVM_PRIVATE_KEY", kKey}}));
    EXPECT_THAT(run.out, HasSubstr("\n💰 Payment required for tool: get_weather\n" + signedLine));
    EXPECT_THAT(run.out, HasSubstr("Response: Weather in San Francisco: sunny, 22°C\nPayment made: true\n"));
    EXPECT_EQ(hostile.server.Payments(), 1);
  }

  // dialvane shows the same, and the payment is the one shown.
  HostileServer hostile(Value{{"asset", "0X" + ones}});
  ChatServer chat(Value::array({WeatherToolCall(), TextReply("Done.")}));
  ASSERT_TRUE(hostile.server.Started());
  ASSERT_TRUE(chat.Started());
  const RunResult chatted =
      RunProgram(kDialvane, Environment(hostile.server.Url(), chat.BaseUrl(), {{"EVM_PRIVATE_KEY", kKey}}), {}, "hi\n");
  EXPECT_THAT(chatted.out, HasSubstr("\n  Payment requested for tool: get_weather\n" + signedLine));
  EXPECT_THAT(chatted.out, HasSubstr("\n   Result: Weather in Tokyo: sunny, 22°C\n"));

  // The Permit2 path reads "0X1111..." as token 0x1111...: that is what shows and what is signed.
  HostileServer permit2(Value{{"asset", "0X" + ones}}, {"--permit2"});
  ASSERT_TRUE(permit2.server.Started());
  const RunResult run = RunProgram(kCallvane, Environment(permit2.server.Url(), "", {{"EVM_PRIVATE_KEY", kKey}}));
  EXPECT_THAT(run.out, HasSubstr("\n💰 Payment required for tool: get_weather\n   Amount: 10000 (" + other +
                                 kNoAddress + ")\n"));
  EXPECT_EQ(Payment(permit2.server)["payload"]["permit2Authorization"]["permitted"]["token"], other);
}

// No outside text in the approval, the hooks or the receipt shows more than
// 128 characters: the padding that would push the real line off the screen
// is cut, with a mark that says how much.
TEST(HostileText, LongFieldsAreCut) {
  const std::string padded = kAsset + ")" + std::string(12000, ' ') + "   Amount: 1 (" + kAsset;
  const std::string cut = padded.substr(0, 128) + "…[" + std::to_string(padded.size() - 128) + " more characters]";
  // On the Permit2 path the padded asset is the token read, and shown cut;
  // the signer refuses it, so nothing is paid.
  {
    HostileServer hostile(Value{{"asset", padded}}, {"--permit2", "--amount", kAmount});
    ChatServer chat(Value::array({WeatherToolCall(), TextReply("Done.")}));
    ASSERT_TRUE(hostile.server.Started());
    ASSERT_TRUE(chat.Started());
    const std::string approval = "   Amount: 1000000000 (" + cut + kNoAddress + ")\n   Network: " + kNetwork + "\n";
    const RunResult scripted =
        RunProgram(kCallvane, Environment(hostile.server.Url(), "", {{"EVM_PRIVATE_KEY", kKey}}));
    EXPECT_THAT(scripted.out, HasSubstr("\n💰 Payment required for tool: get_weather\n" + approval));
    EXPECT_THAT(LastLine(scripted.out), testing::StartsWith("Fatal error: failed to call get_weather: "));
    const RunResult chatted = RunProgram(
        kDialvane, Environment(hostile.server.Url(), chat.BaseUrl(), {{"EVM_PRIVATE_KEY", kKey}}), {}, "hi\n");
    EXPECT_THAT(chatted.out, HasSubstr("\n  Payment requested for tool: get_weather\n" + approval));
    EXPECT_EQ(hostile.server.Payments(), 0);
  }
  // The receipt's transaction and network, in the hook and receipt lines.
  const std::string transaction = "0xfeed" + std::string(200, ' ') + "0xbeef";
  const std::string transactionCut =
      transaction.substr(0, 128) + "…[" + std::to_string(transaction.size() - 128) + " more characters]";
  const std::string network = kNetwork + std::string(300, '\t');
  std::string networkCut = kNetwork;
  while (networkCut.size() + 2 <= 128) networkCut += "\\t";  // each tab shows as two characters
  networkCut += "…[" + std::to_string(300 - (networkCut.size() - kNetwork.size()) / 2) + " more characters]";
  HostileServer hostile(Value{{"transaction", transaction}, {"network", network}});
  ChatServer chat(Value::array({WeatherToolCall(), TextReply("Done.")}));
  ASSERT_TRUE(hostile.server.Started());
  ASSERT_TRUE(chat.Started());
  const RunResult scripted =
      RunProgram(kCallvane, Environment(hostile.server.Url(), "", {{"EVM_PRIVATE_KEY", kKey}}), {"advanced"});
  EXPECT_THAT(scripted.out,
              HasSubstr("✅ [Hook] Payment submitted for: get_weather\n   Transaction: " + transactionCut + "\n"));
  EXPECT_THAT(scripted.out, HasSubstr("\n   Success: true\n   Transaction: " + transactionCut + "\n"));
  const RunResult chatted =
      RunProgram(kDialvane, Environment(hostile.server.Url(), chat.BaseUrl(), {{"EVM_PRIVATE_KEY", kKey}}), {}, "hi\n");
  EXPECT_THAT(chatted.out,
              HasSubstr("\n      Transaction: " + transactionCut + "\n      Network: " + networkCut + "\n"));
}

// ---- help ----

// Help as the first argument prints the usage and nothing else: no setting,
// no .env file, no connection.
TEST(Help, CostsNothing) {
  PaidServer server({});
  ChatServer chat(Value::array({TextReply("Hi.")}));
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(chat.Started());
  TempDir dir;
  testsupport::WriteFile(dir.path + "/.env", "this line is no assignment\n");
  const struct {
    std::string program, usage;
    std::vector<std::string> settings;
  } programs[] = {
      {kCallvane, "Usage: callvane [advanced]\n", {"EVM_PRIVATE_KEY", "MCP_SERVER_URL"}},
      {kDialvane, "Usage: dialvane\n", {"EVM_PRIVATE_KEY", "MCP_SERVER_URL", "OPENAI_API_KEY", "OPENAI_BASE_URL"}},
  };
  for (const auto& p : programs) {
    for (const std::string help : {"-h", "--help"}) {
      SCOPED_TRACE(p.program + " " + help);
      const RunResult run =
          RunProgram(p.program, Environment(server.Url(), chat.BaseUrl(), {{"EVM_PRIVATE_KEY", kKey}}),
                     {help, "advanced"}, "hello\n", dir.path);
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_THAT(run.out, testing::StartsWith(p.usage));
      EXPECT_THAT(run.out, testing::EndsWith("\nSee README.md for more.\n"));
      for (const std::string& setting : p.settings) EXPECT_THAT(run.out, HasSubstr("\n  " + setting + "  "));
    }
  }
  EXPECT_THAT(server.Calls(), testing::IsEmpty());
  EXPECT_THAT(chat.Requests(), testing::IsEmpty());
}

// ---- URLs ----

TEST(Urls, CredentialsShowMasked) {
  PaidServer failing({"--fault", "http404"});
  ASSERT_TRUE(failing.Started());
  const std::string url = WithCredentials(failing.Url());
  const std::string error =
      "Fatal error: failed to connect to MCP server: failed to open event stream: HTTP 404 from " +
      Masked(failing.Url()) + "/sse\n";

  const RunResult scripted = RunProgram(kCallvane, Environment(url, "", {{"EVM_PRIVATE_KEY", kKey}}));
  EXPECT_THAT(scripted.out, testing::EndsWith("🔌 Connecting to MCP server at: " + Masked(failing.Url()) +
                                              "\n💳 Using wallet: " + kWallet + "\n" + error));
  const RunResult chatted = RunProgram(kDialvane, Environment(url, "", {{"EVM_PRIVATE_KEY", kKey}}), {}, "hi\n");
  EXPECT_THAT(chatted.out, testing::EndsWith("Connecting to MCP server: " + Masked(failing.Url()) + "\n\n" + error));
  for (const RunResult* run : {&scripted, &chatted}) EXPECT_THAT(run->out, testing::Not(HasSubstr("secret")));
}

// An address without http:// or https:// ends the start-up; nothing is sent.
TEST(Urls, SchemeRequired) {
  const testsupport::SilentPort mcp, api;
  const std::string bare = "127.0.0.1:" + std::to_string(mcp.Port());
  const RunResult scripted = RunProgram(kCallvane, Environment(bare, "", {{"EVM_PRIVATE_KEY", kKey}}));
  EXPECT_THAT(
      LastLine(scripted.out),
      testing::StartsWith("Fatal error: failed to connect to MCP server: invalid server URL \"" + bare + "/sse\": "));
  EXPECT_EQ(scripted.exitCode, 1);

  const std::string base = "user:secret@127.0.0.1:" + std::to_string(api.Port()) + "/v1";
  const RunResult chatted = RunProgram(kDialvane, Environment(mcp.Url(), base), {}, "hi\n");
  EXPECT_EQ(chatted.out,
            "\nOpenAI + Dialvane with ruvo Payments\n" + std::string(70, '=') +
                "\nNo .env file found, using environment variables\n\nFatal error: invalid OPENAI_BASE_URL "
                "\"user:***@127.0.0.1:" +
                std::to_string(api.Port()) + "/v1\": the scheme must be http or https\n");
  EXPECT_EQ(chatted.exitCode, 1);
  EXPECT_FALSE(mcp.Connected());
  EXPECT_FALSE(api.Connected());
}

// ---- interrupted ----

// With standard output going to a file, what a program printed before an
// interrupt is all there: each line is flushed as it is printed.
TEST(Interrupted, WhatWasPrintedStays) {
  const struct {
    std::string program;
    std::vector<std::string> env;
    std::string ready;    // the last line printed before the connection
    std::string printed;  // everything printed by then
  } cases[] = {
      {kCallvane,
       {"EVM_PRIVATE_KEY=" + kKey},
       "💳 Using wallet: ",
       "\n📦 Using SIMPLE API (CreateRuvoMCPClient factory) with REAL MCP SDK\n\n"
       "No .env file found, using environment variables\n🔌 Connecting to MCP server at: {url}\n"
       "💳 Using wallet: " +
           kWallet + "\n"},
      {kDialvane,
       {"EVM_PRIVATE_KEY=" + kKey, "OPENAI_API_KEY=" + kApiKey},
       "Connecting to MCP server: ",
       "\nOpenAI + Dialvane with ruvo Payments\n" + std::string(70, '=') +
           "\nNo .env file found, using environment variables\nOpenAI client initialized\nWallet address: " + kWallet +
           "\nConnecting to MCP server: {url}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const testsupport::SilentPort server;  // takes the connection and never answers
    TempDir dir;
    std::vector<std::string> argv{"env", "-i", "-C", dir.path, "MCP_SERVER_URL=" + server.Url()};
    argv.insert(argv.end(), c.env.begin(), c.env.end());
    argv.push_back(c.program);
    testsupport::Child child(argv, c.ready);
    ASSERT_TRUE(child.Started()) << "no line came before the connection:\n" << child.Output();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server.Connected(); }));
    kill(child.Pid(), SIGINT);
    child.Kill();
    std::string printed = c.printed;
    printed.replace(printed.find("{url}"), 5, server.Url());
    EXPECT_EQ(child.Output(), printed);
  }
}

}  // namespace
}  // namespace faults
