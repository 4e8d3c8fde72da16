// End-to-end runs of the built callvane program. Each paid run starts the
// paid-tool test server (tests/peer/paid-server.mjs, which checks every
// payment's signature with ethers before it answers), runs callvane against it
// in a real process and compares the whole standard output with the transcript
// the run must print; only the transaction hash, which differs per run, is
// replaced by a placeholder. Standard error must stay empty.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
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

using testsupport::PeerServer;
using testsupport::RunResult;

const std::string kProgram = std::string(VANE_BINARY_DIR) + "/examples/clients/callvane/callvane";

// A well-known test key and its account (the WalletOfTestKey test asks ethers).
const std::string kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const std::string kWallet = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";

const std::string kNetwork = vane::settings::kProgramNetwork;
const std::string kAsset = vane::settings::kAssetAddressTovoSepolia;
// Known to the scheme's network table, but callvane registers no scheme for it.
const std::string kUnregisteredNetwork = std::string("eip155:") + vane::settings::kChainIdTovo;
// Transaction hashes ("0x" + 64 hex digits) read "<tx1>", "<tx2>", ... in the
// order they first appear, so a hash repeated in one run keeps its number.
std::string Tx(int n) { return "<tx" + std::to_string(n) + ">"; }

// ---- pieces of the transcript ----

const std::string kSimpleBanner = "\n📦 Using SIMPLE API (CreateRuvoMCPClient factory) with REAL MCP SDK\n\n";
const std::string kAdvancedBanner = "\n📦 Using ADVANCED API (RuvoMCPClient with manual setup)\n\n";
const std::string kNoDotenv = "No .env file found, using environment variables\n";
const std::string kWalletLine = "💳 Using wallet: " + kWallet + "\n";
const std::string kPaidNote = " (paid tool: requires payment)";

std::string Banner(bool advanced) { return advanced ? kAdvancedBanner : kSimpleBanner; }
std::string Connecting(const std::string& url) { return "🔌 Connecting to MCP server at: " + url + "\n"; }
std::string Fatal(const std::string& error) { return "Fatal error: " + error + "\n"; }
std::string Flag(bool value) { return value ? "true" : "false"; }

// A test heading between two rules of "━" (fifty between the two ends).
std::string Heading(const std::string& title) {
  std::string rule;
  for (int i = 0; i < 52; ++i) rule += "━";
  return rule + "\n" + title + "\n" + rule + "\n";
}

// ---- running the program ----

RunResult RunCallvane(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                      const std::string& cwd) {
  return testsupport::Run(kProgram, {.args = args, .env = env, .cwd = cwd});
}

// Replaces the transaction hashes by their placeholders (see Tx).
std::string MaskTransactions(const std::string& out) {
  static const std::regex hash("0x[0-9a-fA-F]{64}(?![0-9a-fA-F])");
  std::map<std::string, int> numbers;
  std::string masked;
  auto rest = out.cbegin();
  for (std::sregex_iterator it(out.begin(), out.end(), hash), end; it != end; ++it) {
    masked.append(rest, (*it)[0].first);
    masked += Tx(numbers.try_emplace(it->str(), static_cast<int>(numbers.size()) + 1).first->second);
    rest = (*it)[0].second;
  }
  return masked.append(rest, out.cend());
}

// A directory of its own for one run, removed afterwards.
struct TempDir {
  std::string path = testsupport::MakeTempDir();
  ~TempDir() { std::filesystem::remove_all(path); }
};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// ---- paid runs against the server ----

enum class Receipt { kTransaction, kEmptyTransaction, kFailedSettlement, kNone };

// How the server behaves in one run; the expected transcript follows from it.
struct PaidRun {
  std::string name;
  bool advanced = false;
  bool structuredDemand = false;     // the demand in structuredContent instead of a text item
  bool permit2 = false;              // the demand asks for a Permit2 transfer
  int accepts = 1;                   // ways to pay offered
  bool chargePing = false;           // "ping" demands payment too
  bool unregisteredNetwork = false;  // the demand names a network callvane has no scheme for
  Receipt receipt = Receipt::kTransaction;
  bool keyInDotenv = false;  // the key comes from .env; the environment's server address beats .env's
  bool emptyPing = false;    // "ping" answers without content items
  bool noTools = false;      // the server lists no tools (they still answer calls)
};

std::vector<std::string> ServerArgs(const PaidRun& run, const std::string& log) {
  std::vector<std::string> args{
      "--network", kNetwork, "--asset", kAsset, "--proxy", vane::settings::kPermit2ProxyAddress, "--log", log};
  if (run.structuredDemand) args.insert(args.end(), {"--demand-in", "structured"});
  if (run.permit2) args.push_back("--permit2");
  if (run.accepts != 1) args.insert(args.end(), {"--accepts-count", std::to_string(run.accepts)});
  if (run.chargePing) args.push_back("--charge-ping");
  if (run.unregisteredNetwork) args.insert(args.end(), {"--demand-network", kUnregisteredNetwork});
  if (run.receipt == Receipt::kEmptyTransaction) args.push_back("--empty-transaction");
  if (run.receipt == Receipt::kFailedSettlement) args.push_back("--fail-settlement");
  if (run.receipt == Receipt::kNone) args.push_back("--no-receipt");
  if (run.emptyPing) args.push_back("--empty-ping");
  if (run.noTools) args.push_back("--no-tools");
  return args;
}

// The lines printed during a call of `tool` that the server charges for: the
// hooks (advanced mode) around the approval callback's lines; `tx` is the
// placeholder of the receipt's transaction.
std::string PaymentLines(const PaidRun& run, const std::string& tool, const std::string& tx) {
  std::string s;
  if (run.advanced) {
    s += "🔔 [Hook] Payment required received for: " + tool + "\n";
    s += "   Options: " + std::to_string(run.accepts) + " payment option(s)\n";
  }
  s += "\n💰 Payment required for tool: " + tool + "\n";
  s += "   Amount: 10000 (" + kAsset + ")\n";  // the first offer; a second would ask 20000
  s += "   Network: " + (run.unregisteredNetwork ? kUnregisteredNetwork : kNetwork) + "\n";
  s += "   Approving payment...\n\n";
  if (!run.advanced) return s;
  s += "📝 [Hook] Creating payment for: " + tool + "\n";
  if (run.unregisteredNetwork || run.receipt == Receipt::kNone) return s;
  s += "✅ [Hook] Payment submitted for: " + tool + "\n";
  s += "   Transaction: " + (run.receipt == Receipt::kTransaction ? tx : "") + "\n";
  return s;
}

std::string ExpectedOutput(const PaidRun& run, const std::string& url) {
  std::string s = Banner(run.advanced);
  if (!run.keyInDotenv) s += kNoDotenv;
  s += Connecting(url) + kWalletLine;
  s += run.advanced
           ? "✅ Connected to MCP server\n📊 Hooks enabled: OnPaymentRequired, OnBeforePayment, OnAfterPayment\n\n"
           : "✅ Connected to MCP server\n\n";
  s += "📋 Discovering available tools...\nAvailable tools:\n";
  if (!run.noTools) {
    s += "   - ping: Answers pong" + (run.chargePing ? kPaidNote : "") + "\n";
    s += "   - get_weather: Get the current weather for a city" + kPaidNote + "\n";
  }
  s += "\n";

  s += Heading("🆓 Test 1: Calling free tool (ping)");
  if (run.chargePing) s += PaymentLines(run, "ping", Tx(1));
  if (!run.emptyPing) s += "Response: pong\n";
  s += "Payment made: " + Flag(run.chargePing) + "\n\n";

  s += Heading("💰 Test 2: Calling paid tool (get_weather)");
  // Only the advanced mode shows the paid ping's transaction (in its hook).
  const std::string tx = Tx(run.chargePing && run.advanced ? 2 : 1);
  s += PaymentLines(run, "get_weather", tx);
  if (run.unregisteredNetwork) {
    return s + Fatal(
                   "failed to call get_weather: failed to create payment: unsupported_scheme: "
                   "no client registered for network " +
                   kUnregisteredNetwork);
  }
  const bool failed = run.receipt == Receipt::kFailedSettlement;
  s += failed ? "Response: Payment settlement failed\n" : "Response: Weather in San Francisco: sunny, 22°C\n";
  s += "Payment made: true\n";
  if (run.receipt != Receipt::kNone) {
    s += "\n📦 Payment Receipt:\n   Success: " + Flag(!failed) + "\n";
    if (run.receipt == Receipt::kTransaction) s += "   Transaction: " + tx + "\n";
  }
  if (run.advanced) {
    s += "\n" + Heading("🔧 Test 3: Accessing underlying clients");
    s += "MCP Session: vane::mcp::ClientSession\nPayment Client: ruvo::ruvoClient\n";
  }
  return s + "\n✅ Demo complete!\n";
}

// The tools/call requests the server logged, one line each: the name, the
// arguments and, for a paid call, who signed and which authorization it holds.
std::vector<std::string> LoggedCalls(const std::string& log) {
  std::vector<std::string> calls;
  std::istringstream lines(testsupport::ReadFile(log));
  for (std::string line; std::getline(lines, line);) {
    const auto call = vane::json::Value::parse(line, nullptr, false);
    std::string entry = call.value("name", "?") + " " + call.value("arguments", vane::json::Value()).dump();
    if (call.contains("_meta")) {
      const auto& payload = call["_meta"]["ruvo/payment"]["payload"];
      for (const char* kind : {"authorization", "permit2Authorization"}) {
        if (payload.contains(kind))
          entry += std::string(" paid by ") + payload[kind].value("from", "?") + " with " + kind;
      }
    }
    calls.push_back(entry);
  }
  return calls;
}

std::vector<std::string> ExpectedCalls(const PaidRun& run) {
  const std::string paid = " paid by " + kWallet + (run.permit2 ? " with permit2Authorization" : " with authorization");
  std::vector<std::string> calls{"ping {}"};
  if (run.chargePing) calls.push_back("ping {}" + paid);
  calls.push_back(R"(get_weather {"city":"San Francisco"})");
  if (!run.unregisteredNetwork) calls.push_back(R"(get_weather {"city":"San Francisco"})" + paid);
  return calls;
}

void PrintTo(const PaidRun& run, std::ostream* os) { *os << run.name; }

class PaidRuns : public testing::TestWithParam<PaidRun> {};

TEST_P(PaidRuns, PrintTheTranscript) {
  const PaidRun& run = GetParam();
  const TempDir dir;
  const std::string log = dir.path + "/calls.jsonl";
  const PeerServer server("paid-server.mjs", ServerArgs(run, log));
  ASSERT_TRUE(server.Started()) << server.Output();

  std::map<std::string, std::string> env{{"MCP_SERVER_URL", server.Url()}};
  if (run.keyInDotenv) {
    testsupport::WriteFile(dir.path + "/.env", "# the test wallet\nexport EVM_PRIVATE_KEY=\"0x" + kKey +
                                                   "\"\nMCP_SERVER_URL=http://127.0.0.1:1  # not used\n");
  } else {
    env["EVM_PRIVATE_KEY"] = kKey;
  }
  const RunResult result =
      RunCallvane(run.advanced ? std::vector<std::string>{"advanced"} : std::vector<std::string>{}, env, dir.path);

  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(MaskTransactions(result.out), ExpectedOutput(run, server.Url()));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, run.unregisteredNetwork ? 1 : 0);
  // The server accepted each payment only with a valid signature of the test wallet.
  EXPECT_THAT(LoggedCalls(log), testing::ElementsAreArray(ExpectedCalls(run))) << server.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Callvane, PaidRuns,
    testing::Values(
        PaidRun{.name = "Simple"}, PaidRun{.name = "Advanced", .advanced = true},
        PaidRun{.name = "SimpleStructuredDemand", .structuredDemand = true},
        PaidRun{.name = "AdvancedStructuredDemand", .advanced = true, .structuredDemand = true},
        PaidRun{.name = "SimplePermit2", .permit2 = true},
        PaidRun{.name = "AdvancedPermit2", .advanced = true, .permit2 = true},
        PaidRun{.name = "AdvancedTwoOffers", .advanced = true, .accepts = 2},
        PaidRun{.name = "SimplePaidPing", .chargePing = true},
        PaidRun{.name = "AdvancedPaidPing", .advanced = true, .chargePing = true},
        PaidRun{.name = "SimpleUnregisteredNetwork", .unregisteredNetwork = true},
        PaidRun{.name = "AdvancedUnregisteredNetwork", .advanced = true, .unregisteredNetwork = true},
        PaidRun{.name = "SimpleNoReceipt", .receipt = Receipt::kNone},
        PaidRun{.name = "AdvancedNoReceipt", .advanced = true, .receipt = Receipt::kNone},
        PaidRun{.name = "SimpleEmptyTransaction", .receipt = Receipt::kEmptyTransaction},
        PaidRun{.name = "AdvancedEmptyTransaction", .advanced = true, .receipt = Receipt::kEmptyTransaction},
        PaidRun{.name = "AdvancedFailedSettlement", .advanced = true, .receipt = Receipt::kFailedSettlement},
        PaidRun{.name = "SimpleKeyFromDotenv", .keyInDotenv = true},
        PaidRun{.name = "SimplePingWithoutContent", .emptyPing = true},
        PaidRun{.name = "SimpleServerListsNoTools", .noTools = true}),
    [](const testing::TestParamInfo<PaidRun>& param) { return param.param.name; });

// ---- start-up paths: no server needed ----

// A run that ends before any tool call. "$URL" in an environment value, in
// .env or in the expected text stands for a listening loopback port, which
// must see no connection.
struct StartupRun {
  std::string name;
  std::vector<std::string> args;
  bool advanced = false;                   // the banner expected
  std::map<std::string, std::string> env;  // the whole environment
  std::string dotenv;                      // content of .env in the working directory; empty: none
  std::string expected;                    // what follows the banner
};

const std::string kKeyRequired = Fatal("EVM_PRIVATE_KEY environment variable is required");
const std::string kNotHex = Fatal("failed to create EVM signer: invalid private key: key is not hexadecimal text");

void PrintTo(const StartupRun& run, std::ostream* os) { *os << run.name; }

class StartupRuns : public testing::TestWithParam<StartupRun> {};

TEST_P(StartupRuns, EndWithTheFatalLine) {
  const StartupRun& run = GetParam();
  const TempDir dir;
  const testsupport::SilentPort port;
  std::map<std::string, std::string> env;
  for (const auto& [name, value] : run.env) env[name] = ReplaceAll(value, "$URL", port.Url());
  if (!run.dotenv.empty()) testsupport::WriteFile(dir.path + "/.env", ReplaceAll(run.dotenv, "$URL", port.Url()));

  const RunResult result = RunCallvane(run.args, env, dir.path);

  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.out, Banner(run.advanced) + ReplaceAll(run.expected, "$URL", port.Url()));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_FALSE(port.Connected()) << "a connection was attempted";
}

INSTANTIATE_TEST_SUITE_P(
    Callvane, StartupRuns,
    testing::Values(
        // The mode: exactly "advanced" as the first argument selects the advanced one.
        StartupRun{.name = "NoArgument", .env = {{"MCP_SERVER_URL", "$URL"}}, .expected = kNoDotenv + kKeyRequired},
        StartupRun{.name = "Simple", .args = {"simple"}, .env = {}, .expected = kNoDotenv + kKeyRequired},
        StartupRun{.name = "AdvancedInOtherCase", .args = {"Advanced"}, .expected = kNoDotenv + kKeyRequired},
        StartupRun{.name = "AdvancedWithTrailingBlank", .args = {"advanced "}, .expected = kNoDotenv + kKeyRequired},
        StartupRun{.name = "AdvancedThenExtraArguments",
                   .args = {"advanced", "extra", "args"},
                   .advanced = true,
                   .expected = kNoDotenv + kKeyRequired},
        // The key.
        StartupRun{.name = "EmptyKey",
                   .env = {{"EVM_PRIVATE_KEY", ""}, {"MCP_SERVER_URL", "$URL"}},
                   .expected = kNoDotenv + kKeyRequired},
        StartupRun{.name = "KeyNotHex",
                   .env = {{"EVM_PRIVATE_KEY", "0xnot-a-key"}, {"MCP_SERVER_URL", "$URL"}},
                   .expected = kNoDotenv + Connecting("$URL") + kNotHex},
        StartupRun{.name = "KeyAtGroupOrder",
                   .args = {"advanced"},
                   .advanced = true,
                   .env = {{"EVM_PRIVATE_KEY", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141"},
                           {"MCP_SERVER_URL", "$URL"}},
                   .expected = kNoDotenv + Connecting("$URL") +
                               Fatal("failed to create EVM signer: invalid private key: "
                                     "key is not below the secp256k1 group order")},
        // The server address: unset or empty gives the built-in one.
        StartupRun{.name = "DefaultServerAddress",
                   .env = {{"EVM_PRIVATE_KEY", "0xnot-a-key"}},
                   .expected = kNoDotenv + Connecting(vane::settings::kDefaultServerUrl) + kNotHex},
        StartupRun{.name = "EmptyServerAddress",
                   .env = {{"EVM_PRIVATE_KEY", "0xnot-a-key"}, {"MCP_SERVER_URL", ""}},
                   .expected = kNoDotenv + Connecting(vane::settings::kDefaultServerUrl) + kNotHex},
        // .env: the environment keeps its values, .env fills the rest; a file
        // that cannot be loaded sets nothing and the run goes on.
        StartupRun{.name = "DotenvUnderTheEnvironment",
                   .env = {{"EVM_PRIVATE_KEY", "0xnot-a-key"}},
                   .dotenv = "EVM_PRIVATE_KEY=" + kKey + "\nMCP_SERVER_URL=$URL\n",
                   .expected = Connecting("$URL") + kNotHex},
        StartupRun{.name = "DotenvMalformed",
                   .env = {{"MCP_SERVER_URL", "$URL"}},
                   .dotenv = "EVM_PRIVATE_KEY=" + kKey + "\nBROKEN='unterminated\n",
                   .expected = kNoDotenv + kKeyRequired}),
    [](const testing::TestParamInfo<StartupRun>& param) { return param.param.name; });

TEST(CallvaneConnection, UnreachableServer) {
  const TempDir dir;
  const testsupport::RefusingPort refusing;
  const RunResult result = RunCallvane({}, {{"EVM_PRIVATE_KEY", kKey}, {"MCP_SERVER_URL", refusing.Url()}}, dir.path);

  ASSERT_FALSE(result.timedOut);
  const std::string head = kSimpleBanner + kNoDotenv + Connecting(refusing.Url()) + kWalletLine +
                           "Fatal error: failed to connect to MCP server: failed to open event stream: ";
  ASSERT_THAT(result.out, testing::StartsWith(head));
  // The rest is the HTTP library's reason (it names how long it tried): one line.
  const std::string reason = result.out.substr(head.size());
  EXPECT_GT(reason.size(), 1u);
  EXPECT_EQ(reason.find('\n'), reason.size() - 1) << reason;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 1);
}

TEST(CallvaneConnection, ServerAddressWithTrailingSlash) {
  const TempDir dir;
  const PeerServer server("paid-server.mjs", {});
  ASSERT_TRUE(server.Started()) << server.Output();
  const RunResult result =
      RunCallvane({}, {{"EVM_PRIVATE_KEY", kKey}, {"MCP_SERVER_URL", server.Url() + "/"}}, dir.path);

  // The endpoint is the address and "/sse" as they stand: "//sse", a path the
  // server does not serve.
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.out, kSimpleBanner + kNoDotenv + Connecting(server.Url() + "/") + kWalletLine +
                            Fatal("failed to connect to MCP server: failed to open event stream: HTTP 404 from " +
                                  server.Url() + "//sse"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitCode, 1);
}

TEST(CallvaneWallet, WalletOfTestKey) {
  // ethers, independently of the signer under test, names the key's account.
  testsupport::ExpectNode();
  const RunResult result = testsupport::Run(
      "/usr/bin/env",
      {.args = {"node", "--input-type=module", "-e",
                "import { Wallet } from 'ethers'; console.log(new Wallet(process.argv[1]).address);", "0x" + kKey},
       .cwd = VANE_PEER_DIR});
  EXPECT_EQ(result.out, kWallet + "\n") << result.err;
}

}  // namespace
