// The MCP client against the paid-tool server (official MCP TypeScript SDK)
// in a real Node process on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "tests/support/process.h"
#include "vane/json/wire.h"
#include "vane/mcp_client/client.h"
#include "vane/settings.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PeerServer;
using Value = vane::json::Value;
using OrderedValue = vane::json::OrderedValue;
using Clock = std::chrono::steady_clock;
using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const vane::Context kBackground = vane::Context::Background();

// The bounds of the sessions here, on connecting and on each request (the
// latter the client's default): a failure with a cause of its own must not
// wait for them.
constexpr auto kBound = 5min;
// Far under kBound, and still far above what a failure with a cause takes on
// a crowded machine: a call that ends within it ended by its cause.
constexpr auto kPrompt = 1min;

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

vane::mcp::CallToolParams Call(std::string name, std::optional<Value> arguments = std::nullopt,
                               std::optional<OrderedValue> meta = std::nullopt) {
  return vane::mcp::CallToolParams{std::move(name), std::move(arguments), std::move(meta)};
}

class McpSession : public ::testing::Test {
 protected:
  void StartServer(const std::vector<std::string>& args = {}) {
    auto started = std::make_unique<PeerServer>("paid-server.mjs", args);
    ASSERT_TRUE(started->Started()) << started->Output();
    server_ = std::move(started);
  }

  // The server's event stream.
  std::string SseUrl() const { return server_->Url() + "/sse"; }

  vane::mcp::SseTransportOptions Transport() const {
    return vane::mcp::SseTransportOptions{.Endpoint = SseUrl(), .ConnectTimeout = kBound, .RequestTimeout = kBound};
  }

  vane::Result<std::shared_ptr<vane::mcp::ClientSession>> Connect(const vane::mcp::SseTransportOptions& transport) {
    return vane::mcp::Client(vane::mcp::Implementation{"vane-test", "1.0.0"}).Connect(kBackground, transport);
  }

  // Starts the server with `args` and connects with default settings.
  std::shared_ptr<vane::mcp::ClientSession> Open(
      const std::vector<std::string>& args = {},
      std::optional<vane::mcp::SseTransportOptions> transport = std::nullopt) {
    StartServer(args);
    if (!server_) return nullptr;
    auto session = Connect(transport.value_or(Transport()));
    EXPECT_TRUE(session) << session.error().Text();
    return session ? *session : nullptr;
  }

  // A file for the server's --log: one line per tools/call it received.
  std::string CallLog() {
    if (log_.empty()) log_ = testsupport::MakeTempDir() + "/calls.jsonl";
    return log_;
  }
  // Waits until the server has logged a tools/call.
  bool CallArrived() const {
    return testsupport::WaitUntil([&] { return !testsupport::ReadFile(log_).empty(); });
  }

  // How many tools/call requests the server was told so far were cancelled
  // for `reason` (it prints a line for each cancellation it receives).
  size_t CancelledCalls(const std::string& reason) const {
    size_t count = 0;
    std::istringstream lines(server_->Output());
    for (std::string line; std::getline(lines, line) && !lines.eof();) {  // whole lines only
      if (!line.starts_with("cancelled ")) continue;
      const Value params = Value::parse(line.substr(10));
      count +=
          params["method"] == "tools/call" && params["requestId"].is_number_integer() && params["reason"] == reason;
    }
    return count;
  }

  std::unique_ptr<PeerServer> server_;
  std::string log_;
};

// ---- handshake, listing and calls ----

TEST_F(McpSession, HandshakeAndToolListing) {
  auto session = Open();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->ServerInfo().Name, "paid-server");
  EXPECT_EQ(session->ServerInfo().Version, "1.0.0");
  EXPECT_EQ(session->ProtocolVersion(), vane::mcp::kLatestProtocolVersion);

  auto listed = session->ListTools(kBackground);
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->Tools.size(), 2u);
  EXPECT_EQ(listed->Tools[0].Name, "ping");
  EXPECT_EQ(listed->Tools[0].Description, "Answers pong");
  EXPECT_EQ(listed->Tools[1].Name, "get_weather");
  EXPECT_TRUE(Contains(listed->Tools[1].Description, "payment"));
  // Input schemas come as the server wrote them: members in its order.
  EXPECT_EQ(listed->Tools[0].InputSchema, R"({"type":"object","properties":{}})");
  EXPECT_EQ(listed->Tools[1].InputSchema,
            R"({"type":"object","properties":{"city":{"type":"string","description":"Name of the city"}},)"
            R"("required":["city"]})");
  EXPECT_TRUE(listed->NextCursor.empty());
}

TEST_F(McpSession, ToolSchemasKeepTheServersTextOrStayAbsent) {
  auto session = Open({"--test-tools"});
  ASSERT_TRUE(session);
  auto listed = session->ListTools(kBackground);
  ASSERT_TRUE(listed) << listed.error().Text();
  auto echo = std::ranges::find(listed->Tools, "echo", &vane::mcp::Tool::Name);
  ASSERT_NE(echo, listed->Tools.end());
  EXPECT_FALSE(echo->InputSchema);
  // Escapes, a raw line separator and non-ASCII text stay as they were sent.
  auto described = std::ranges::find(listed->Tools, "described", &vane::mcp::Tool::Name);
  ASSERT_NE(described, listed->Tools.end());
  EXPECT_EQ(described->InputSchema, R"({"type":"object","properties":{"when":{"type":"string","format":"date-time",)"
                                    "\"description\":\"Zeit\xe2\x80\xa8und Ort\\b\",\"default\":\"bient\xc3\xb4t\"}},"
                                    R"("required":["when"],"additionalProperties":false})");
}

TEST_F(McpSession, FreeCall) {
  auto session = Open();
  ASSERT_TRUE(session);
  auto result = session->CallTool(kBackground, Call("ping", Value::object()));
  ASSERT_TRUE(result) << result.error().Text();
  ASSERT_EQ(result->Content.size(), 1u);
  EXPECT_EQ(result->Content[0].Type, "text");
  EXPECT_EQ(result->Content[0].Text, "pong");
  EXPECT_TRUE(result->Content[0].Raw.is_null());
  EXPECT_FALSE(result->IsError);
  EXPECT_FALSE(result->StructuredContent);
  EXPECT_FALSE(result->Meta);
}

TEST_F(McpSession, UnpaidCallAnswersWithDemandInText) {
  auto session = Open();
  ASSERT_TRUE(session);
  auto result = session->CallTool(kBackground, Call("get_weather", Value{{"city", "San Francisco"}}));
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_TRUE(result->IsError);
  ASSERT_EQ(result->Content.size(), 1u);
  const auto demand = Value::parse(result->Content[0].Text);
  EXPECT_EQ(demand["ruvoVersion"], 2);
  ASSERT_EQ(demand["accepts"].size(), 1u);
  const auto& offer = demand["accepts"][0];
  EXPECT_EQ(offer["scheme"], "exact");
  EXPECT_EQ(offer["network"], vane::settings::kProgramNetwork);
  EXPECT_EQ(offer["asset"], vane::settings::kAssetAddressTovoSepolia);
  EXPECT_EQ(offer["amount"], "10000");
  EXPECT_EQ(offer["extra"], Value({{"name", "USDC"}, {"version", "2"}}));
}

TEST_F(McpSession, DemandInStructuredContent) {
  auto session = Open({"--demand-in", "structured", "--permit2", "--accepts-count", "2"});
  ASSERT_TRUE(session);
  auto result = session->CallTool(kBackground, Call("get_weather", Value{{"city", "Oslo"}}));
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_TRUE(result->IsError);
  ASSERT_TRUE(result->StructuredContent);
  const auto& demand = *result->StructuredContent;
  EXPECT_EQ(demand["ruvoVersion"], 2);
  ASSERT_EQ(demand["accepts"].size(), 2u);
  EXPECT_EQ(demand["accepts"][0]["extra"]["assetTransferMethod"], "permit2");
  EXPECT_EQ(demand["accepts"][1]["amount"], "20000");
}

// Arguments go out with sorted keys and numbers as doubles, "_meta" exactly as
// the caller ordered it; the server's "_meta" and structured content come back.
TEST_F(McpSession, ArgumentsAndMetaGoOutAsWrittenAndComeBack) {
  auto session = Open({"--test-tools"});
  ASSERT_TRUE(session);
  const Value arguments = {{"city", "Zürich"}, {"a", 1.5}, {"n", 3}};
  const OrderedValue meta = OrderedValue::parse(
      R"({"ruvo/payment":{"ruvoVersion":2,"payload":{"signature":"0xab"},"accepted":{"scheme":"exact","amount":"10000"}},"b":[1,"two"]})");
  auto result = session->CallTool(kBackground, Call("echo", arguments, meta));
  ASSERT_TRUE(result) << result.error().Text();
  ASSERT_FALSE(result->Content.empty());
  const std::string& request = result->Content[0].Text;  // the raw request as the server received it
  const std::string want_params =
      R"("params":{"name":"echo","arguments":{"a":1.5,"city":"Zürich","n":3},"_meta":{"ruvo/payment":{"ruvoVersion":2,"payload":{"signature":"0xab"},"accepted":{"scheme":"exact","amount":"10000"}},"b":[1,"two"]}}})";
  EXPECT_TRUE(request.ends_with(want_params)) << request;
  EXPECT_TRUE(request.starts_with(R"({"jsonrpc":"2.0","id":)")) << request;

  ASSERT_TRUE(result->Meta);
  EXPECT_EQ(*result->Meta, Value::parse(meta.dump()));
  ASSERT_TRUE(result->StructuredContent);
  EXPECT_EQ((*result->StructuredContent)["arguments"], arguments);

  // Absent arguments and meta are left out of the request.
  auto bare = session->CallTool(kBackground, Call("echo"));
  ASSERT_TRUE(bare) << bare.error().Text();
  EXPECT_TRUE(bare->Content[0].Text.ends_with(R"("params":{"name":"echo"}})")) << bare->Content[0].Text;
  EXPECT_FALSE(bare->Meta);
}

// A paid-shaped call to the paid tool: the server reads the payment from
// "_meta", rejects this one (it is not signed) and says so in a receipt.
TEST_F(McpSession, PaymentInMetaReachesTheServerAndItsReceiptComesBack) {
  auto session = Open({"--log", CallLog()});
  ASSERT_TRUE(session);
  const auto payment = OrderedValue::parse(R"({"ruvoVersion":2,"payload":{"signature":"0x00"},
      "accepted":{"scheme":"exact","network":"eip155:68101","asset":"0x3c9d2e8f1a4b6c0d7e5f9a2b8c1d3e6f0a4b7c92",
                  "amount":"999","payTo":"0x5a1f3e7b9c2d4e6f8a0b1c3d5e7f9a2b4c6d8e0f","maxTimeoutSeconds":60}})");
  auto result = session->CallTool(
      kBackground, Call("get_weather", Value{{"city", "Lima"}}, OrderedValue{{"ruvo/payment", payment}}));
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_TRUE(result->IsError);
  ASSERT_FALSE(result->Content.empty());
  EXPECT_TRUE(Contains(result->Content[0].Text, "accepted_mismatch")) << result->Content[0].Text;
  ASSERT_TRUE(result->Meta);
  const auto& receipt = (*result->Meta)["ruvo/payment-response"];
  EXPECT_EQ(receipt["success"], false);
  EXPECT_EQ(receipt["errorReason"], "accepted_mismatch");

  std::ifstream in(CallLog());
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  const auto logged = Value::parse(line);
  EXPECT_EQ(logged["name"], "get_weather");
  EXPECT_EQ(logged["_meta"]["ruvo/payment"], Value::parse(payment.dump()));
}

TEST_F(McpSession, ContentItemsOtherThanTextKeepTheirJson) {
  auto session = Open({"--test-tools"});
  ASSERT_TRUE(session);
  auto result = session->CallTool(kBackground, Call("mixed", Value::object()));
  ASSERT_TRUE(result) << result.error().Text();
  ASSERT_EQ(result->Content.size(), 3u);
  EXPECT_EQ(result->Content[0].Text, "first");
  EXPECT_EQ(result->Content[1].Type, "image");
  EXPECT_EQ(result->Content[1].Raw, Value({{"type", "image"}, {"data", "aGVsbG8="}, {"mimeType", "image/png"}}));
  EXPECT_EQ(result->Content[2].Text, "second");
}

// The server sends a notification and pings the client before it answers; the
// answer only comes if the client answered the ping.
TEST_F(McpSession, AnswersServerPingAndIgnoresNotifications) {
  auto session = Open({"--test-tools"});
  ASSERT_TRUE(session);
  auto result = session->CallTool(kBackground, Call("ping_client", Value::object()));
  ASSERT_TRUE(result) << result.error().Text();
  ASSERT_FALSE(result->Content.empty());
  EXPECT_EQ(result->Content[0].Text, "client answered ping");
}

TEST_F(McpSession, JsonRpcErrorIsAnErrorValueWithCodeAndMessage) {
  auto session = Open();
  ASSERT_TRUE(session);
  auto result = session->CallTool(kBackground, Call("no_such_tool"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(),
            "server answered tools/call with error -32602: MCP error -32602: Unknown tool: no_such_tool");
  const auto* rpc = result.error().Find<vane::mcp::RPCError>();
  ASSERT_NE(rpc, nullptr);
  EXPECT_EQ(rpc->Code, -32602);
  // The session goes on.
  EXPECT_TRUE(session->CallTool(kBackground, Call("ping")));
}

TEST_F(McpSession, LargeResult) {
  auto session = Open({"--test-tools"});
  ASSERT_TRUE(session);
  auto result = session->CallTool(kBackground, Call("big", Value{{"bytes", 10'000'000}}));
  ASSERT_TRUE(result) << result.error().Text();
  ASSERT_EQ(result->Content.size(), 1u);
  EXPECT_EQ(result->Content[0].Text.size(), 10'000'000u);
  EXPECT_EQ(result->Content[0].Text.find_first_not_of('x'), std::string::npos);
}

TEST_F(McpSession, EventLargerThanTheLimitEndsTheSession) {
  auto transport_for = [&] {
    auto t = Transport();
    t.MaxEventBytes = 1 << 20;
    return t;
  };
  StartServer({"--test-tools"});
  auto session = Connect(transport_for());
  ASSERT_TRUE(session) << session.error().Text();
  auto result = (*session)->CallTool(kBackground, Call("big", Value{{"bytes", 2'000'000}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(),
            "connection lost while waiting for response to tools/call: "
            "event stream sent an event larger than 1048576 bytes");
  auto later = (*session)->CallTool(kBackground, Call("ping"));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Text(), "cannot send tools/call: event stream sent an event larger than 1048576 bytes");
}

// Numbers beyond a double and invalid UTF-8 are read as the SDK's own
// clients read them (an infinity, U+FFFD), and the session goes on.
TEST_F(McpSession, OddValuesInAToolListAreRead) {
  auto session = Open({"--odd-values"});
  ASSERT_TRUE(session);
  auto listed = session->ListTools(kBackground);
  ASSERT_TRUE(listed) << listed.error().Text();
  auto odd = std::ranges::find(listed->Tools, "odd", &vane::mcp::Tool::Name);
  ASSERT_NE(odd, listed->Tools.end());
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(odd->Description, "Odd values: " + fffd + fffd + fffd + " and " + fffd);
  auto pong = session->CallTool(kBackground, Call("ping", Value::object()));
  ASSERT_TRUE(pong) << pong.error().Text();
  EXPECT_EQ(pong->Content.at(0).Text, "pong");
}

// A message is read within 8 times its size and 4 MiB: a list of empty
// objects needs some 27 times its size as a tree, and past the 4 MiB such a
// message ends the session with an error that names the limit.
TEST_F(McpSession, MessagePastItsMemoryLimitEndsTheSession) {
  auto session = Open({"--test-tools"});
  ASSERT_TRUE(session);
  auto small = session->CallTool(kBackground, Call("empty_objects", Value{{"bytes", 100'000}}));
  ASSERT_TRUE(small) << small.error().Text();
  EXPECT_TRUE(small->Content.empty());

  constexpr size_t kBytes = 400'000;
  auto large = session->CallTool(kBackground, Call("empty_objects", Value{{"bytes", kBytes}}));
  ASSERT_FALSE(large);
  const std::string& text = large.error().Text();
  const std::string_view kStart =
      "connection lost while waiting for response to tools/call: invalid JSON-RPC message on the event stream: "
      "invalid JSON: reading it needs more than ";
  ASSERT_TRUE(text.starts_with(kStart)) << text;
  const size_t limit = std::stoull(text.substr(kStart.size()));
  EXPECT_LE(limit, vane::json::MemoryLimit(kBytes));
  EXPECT_GE(limit, vane::json::MemoryLimit(kBytes - 16));
  EXPECT_TRUE(Contains(text, " bytes of memory at byte ")) << text;
  auto later = session->CallTool(kBackground, Call("ping"));
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().Text().starts_with("cannot send tools/call: invalid JSON-RPC message"))
      << later.error().Text();
}

// ---- failures ----

TEST_F(McpSession, RefusedConnection) {
  const testsupport::RefusingPort refusing;
  const std::string url = refusing.Url() + "/sse";
  const auto start = Clock::now();
  auto session =
      vane::mcp::Client({"vane-test", "1.0.0"}).Connect(kBackground, {.Endpoint = url, .ConnectTimeout = kBound});
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().Text().starts_with("failed to open event stream: ")) << session.error().Text();
  EXPECT_LT(Clock::now() - start, kPrompt);
}

TEST_F(McpSession, InvalidServerUrl) {
  auto session = vane::mcp::Client({"vane-test", "1.0.0"}).Connect(kBackground, {.Endpoint = "localhost:4022/sse"});
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().Text().starts_with("invalid server URL \"localhost:4022/sse\": "))
      << session.error().Text();
}

struct StreamFault {
  const char* fault;
  const char* want;  // expected error text; "{url}" stands for the stream's URL
};

void PrintTo(const StreamFault& f, std::ostream* os) { *os << f.fault; }

class McpStreamFault : public McpSession, public ::testing::WithParamInterface<StreamFault> {};

TEST_P(McpStreamFault, ConnectFailsPromptlyWithTheReason) {
  StartServer({"--fault", GetParam().fault});
  ASSERT_TRUE(server_);
  const auto start = Clock::now();
  auto session = Connect(Transport());
  ASSERT_FALSE(session);
  std::string want = GetParam().want;
  if (auto at = want.find("{url}"); at != std::string::npos) want.replace(at, 5, SseUrl());
  if (auto at = want.find("{port}"); at != std::string::npos) want.replace(at, 6, std::to_string(server_->Port()));
  EXPECT_EQ(session.error().Text(), want);
  EXPECT_LT(Clock::now() - start, kPrompt);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, McpStreamFault,
    ::testing::Values(
        StreamFault{"http404", "failed to open event stream: HTTP 404 from {url}"},
        StreamFault{"http500", "failed to open event stream: HTTP 500 from {url}"},
        StreamFault{"wrong-content-type",
                    "failed to open event stream: {url} answered with content type \"application/json\", not "
                    "text/event-stream"},
        StreamFault{"foreign-endpoint",
                    "endpoint \"http://example.invalid/messages?sessionId=foreign\" is not on the server's origin "
                    "http://127.0.0.1:{port}"}),
    [](const ::testing::TestParamInfo<StreamFault>& param) {
      std::string name = param.param.fault;
      std::erase(name, '-');
      return name;
    });

// The bound also limits making the connection, which a crowded machine may
// not get done in 300 ms: then opening the stream timed out.
TEST_F(McpSession, StreamWithoutEndpointTimesOut) {
  StartServer({"--fault", "no-endpoint"});
  ASSERT_TRUE(server_);
  auto transport = Transport();
  transport.ConnectTimeout = 300ms;
  const auto start = Clock::now();
  auto session = Connect(transport);
  ASSERT_FALSE(session);
  EXPECT_THAT(session.error().Text(), AnyOf(Eq("timed out after 300ms waiting for the endpoint event from " + SseUrl()),
                                            AllOf(StartsWith("failed to open event stream: "),
                                                  AnyOf(HasSubstr("timed out"), HasSubstr("Timeout")))));
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_LT(Clock::now() - start, kPrompt);

  // A deadline of the caller's that comes first is honoured too.
  auto by_deadline = vane::mcp::Client({"vane-test", "1.0.0"}).Connect(vane::Context::WithTimeout(200ms), Transport());
  ASSERT_FALSE(by_deadline);
  EXPECT_EQ(by_deadline.error().Text(), "context deadline exceeded waiting for the endpoint event from " + SseUrl());
}

TEST_F(McpSession, GarbageOnTheStreamFailsTheWaitingCallAndLaterOnes) {
  auto session = Open({"--fault", "malformed-jsonrpc"});
  ASSERT_TRUE(session);
  const auto start = Clock::now();
  auto result = session->CallTool(kBackground, Call("ping"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Text().starts_with(
      "connection lost while waiting for response to tools/call: invalid JSON-RPC message on the event stream: "
      "invalid JSON: "))
      << result.error().Text();
  EXPECT_LT(Clock::now() - start, kPrompt);
  auto later = session->ListTools(kBackground);
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().Text().starts_with("cannot send tools/list: invalid JSON-RPC message"))
      << later.error().Text();
}

TEST_F(McpSession, StreamEndingWhileACallWaits) {
  auto session = Open({"--fault", "drop-stream-on-call"});
  ASSERT_TRUE(session);
  const auto start = Clock::now();
  auto result = session->CallTool(kBackground, Call("get_weather", Value{{"city", "Rome"}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "connection lost while waiting for response to tools/call: event stream ended");
  EXPECT_LT(Clock::now() - start, kPrompt);
}

// The kill comes once the call reached the server, which may be before the
// server has answered the POST that carried it: then sending it failed.
TEST_F(McpSession, ServerKilledMidCall) {
  auto session = Open({"--fault", "stop-answering", "--log", CallLog()});
  ASSERT_TRUE(session);
  auto killer = std::async(std::launch::async, [&] {
    const bool arrived = CallArrived();
    server_->Kill();
    return arrived;
  });
  const auto start = Clock::now();
  auto result = session->CallTool(kBackground, Call("get_weather", Value{{"city", "Rome"}}));
  EXPECT_TRUE(killer.get()) << "the call never reached the server";
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().Text(),
              AnyOf(StartsWith("connection lost while waiting for response to tools/call: event stream"),
                    StartsWith("failed to send tools/call: ")));
  EXPECT_LT(Clock::now() - start, kPrompt);
}

// Once the server is gone, the paid repeat fails at once: the session may
// have seen its stream end, or not yet, and then the POST fails.
TEST_F(McpSession, ServerExitingAfterItsDemand) {
  auto session = Open({"--fault", "exit-after-demand"});
  ASSERT_TRUE(session);
  auto demand = session->CallTool(kBackground, Call("get_weather", Value{{"city", "Rome"}}));
  ASSERT_TRUE(demand) << demand.error().Text();
  EXPECT_TRUE(demand->IsError);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return server_->Ended(); })) << "the server did not exit";
  const auto start = Clock::now();
  auto paid = session->CallTool(kBackground, Call("get_weather", Value{{"city", "Rome"}}));
  ASSERT_FALSE(paid);
  EXPECT_THAT(paid.error().Text(),
              AnyOf(StartsWith("cannot send tools/call: event stream"), StartsWith("failed to send tools/call: ")));
  EXPECT_LT(Clock::now() - start, kPrompt);
}

// A server that stops answering: the request gives up after its bound,
// cancels the request at the server, and the session stays usable. A short
// bound may also run out before the POST of the request is answered, on a
// crowded machine: then sending failed, and there is nothing to cancel.
TEST_F(McpSession, ServerThatStopsAnsweringIsCancelled) {
  StartServer({"--fault", "stop-answering", "--test-tools"});
  ASSERT_TRUE(server_);
  {
    auto t = Transport();
    t.RequestTimeout = 300ms;
    // Opening a session whose every request has that bound may take a few
    // tries on a crowded machine.
    std::shared_ptr<vane::mcp::ClientSession> session;
    std::string error;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      auto connected = Connect(t);
      if (!connected) error = connected.error().Text();
      session = connected.value_or(nullptr);
      return session != nullptr;
    })) << error;

    const auto start = Clock::now();
    auto result = session->CallTool(kBackground, Call("ping"));
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_LT(elapsed, kPrompt);
    if (result.error().Text() == "timed out after 300ms waiting for response to tools/call") {
      EXPECT_GE(elapsed, 300ms);
      EXPECT_TRUE(testsupport::WaitUntil([&] { return CancelledCalls("timed out") > 0; }));
      EXPECT_EQ(CancelledCalls("timed out"), 1u);
    } else {
      EXPECT_THAT(result.error().Text(), StartsWith("failed to send tools/call: "));
    }
  }

  // The caller's deadline, when it comes first, is honoured the same way; it
  // may also have passed before the request went out.
  auto session = Connect(Transport());
  ASSERT_TRUE(session) << session.error().Text();
  auto by_deadline = (*session)->CallTool(vane::Context::WithTimeout(100ms), Call("ping"));
  ASSERT_FALSE(by_deadline);
  if (by_deadline.error().Text() == "context deadline exceeded waiting for response to tools/call") {
    EXPECT_TRUE(testsupport::WaitUntil([&] { return CancelledCalls("context deadline exceeded") > 0; }));
    EXPECT_EQ(CancelledCalls("context deadline exceeded"), 1u);
  } else {
    EXPECT_THAT(by_deadline.error().Text(), AnyOf(Eq("context deadline exceeded before sending tools/call"),
                                                  StartsWith("failed to send tools/call: ")));
  }
  auto echoed = (*session)->CallTool(kBackground, Call("echo"));
  EXPECT_TRUE(echoed) << echoed.error().Text();
}

// The call is waiting, or its POST still on its way, when the session closes.
TEST_F(McpSession, CloseEndsWaitingAndLaterCalls) {
  auto session = Open({"--fault", "stop-answering", "--log", CallLog()});
  ASSERT_TRUE(session);
  auto waiting = std::async(std::launch::async, [&] { return session->CallTool(kBackground, Call("ping")); });
  EXPECT_TRUE(CallArrived());
  const auto start = Clock::now();
  EXPECT_TRUE(session->Close());
  auto result = waiting.get();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().Text(), AnyOf(Eq("session closed"), Eq("failed to send tools/call: session closed")));
  EXPECT_LT(Clock::now() - start, kPrompt);

  EXPECT_TRUE(session->Close()) << "Close is idempotent";
  auto later = session->ListTools(kBackground);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Text(), "session closed");
}

}  // namespace
