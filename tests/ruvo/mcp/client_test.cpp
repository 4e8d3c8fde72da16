// The payment-aware tool call against a scripted MCP session and a recording
// scheme registered in a real core client.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/errors.h"
#include "ruvo/mcp/client.h"
#include "tests/ruvo/mcp/fakes.h"
#include "vane/json/wire.h"

namespace ruvo {
namespace {

using namespace ruvo::fakes;

// This is the only network registered in SetUp; demands on any other network find no scheme.
constexpr const char* kNetwork = "eip155:68101";
const Value kArgs{{"city", "San Francisco"}};
// The two entries differ only in PayTo, so a test can tell which one was offered.
const Value kDemand = Demand(Value::array({Requirement(kNetwork, "0xFirst"), Requirement(kNetwork, "0xSecond")}));

// Each test queues the session's answers in session->answers and reads back the requests and
// contexts it recorded. The scheme records the requirements and contexts it was asked with. events
// is one shared log of what ran, in order.
class PaidCall : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedCaller> session = std::make_shared<ScriptedCaller>();
  std::shared_ptr<RecordingScheme> scheme = std::make_shared<RecordingScheme>();
  std::shared_ptr<ruvoClient> payments = NewruvoClient();
  std::vector<std::string> events;  // the order in which hooks, callback and scheme ran

  void SetUp() override {
    payments->Register(kNetwork, scheme);
    // Appending "create" puts the scheme's turn in the same log as the hooks.
    scheme->on_create = [this] { events.push_back("create"); };
  }

  // A client with no hooks and no callback.
  std::shared_ptr<RuvoMCPClient> Client(Options options = {}) {
    return NewRuvoMCPClient(session, payments, std::move(options));
  }
  // A client whose hooks and callback record themselves in `events` and let
  // the payment go on.
  std::shared_ptr<RuvoMCPClient> Hooked(Options options = {}) {
    options.OnPaymentRequested = [this](const PaymentRequiredContext&) -> vane::Result<bool> {
      events.push_back("approve");
      return true;
    };
    auto client = NewRuvoMCPClient(session, payments, std::move(options));
    client->OnPaymentRequired([this](const PaymentRequiredContext&) {
      events.push_back("required");
      // A result of std::nullopt leaves the payment flow as it is.
      return vane::Result<std::optional<PaymentRequiredHookResult>>(std::nullopt);
    });
    client->OnBeforePayment([this](const PaymentRequiredContext&) {
      events.push_back("before");
      return vane::Status();
    });
    client->OnAfterPayment([this](const AfterPaymentContext&) {
      events.push_back("after");
      return vane::Status();
    });
    return client;
  }

  // The payment that the second request carries, read back from its wire form.
  PaymentPayload SentPayment() const {
    // at(1) needs a second, paid request, so call this only after a payment. Its _meta must hold
    // exactly one member.
    const auto& meta = session->requests.at(1).Meta;
    EXPECT_TRUE(meta && meta->size() == 1) << (meta ? meta->dump() : "no _meta");
    // Dumping and parsing again means the checks see what a transport would send.
    auto parsed = ParsePaymentPayload(meta->at("ruvo/payment").dump());
    EXPECT_TRUE(parsed) << parsed.error().Text();
    return *parsed;
  }
};

// An absent, an empty and a filled argument list are each passed through unchanged, in one request
// with no _meta. No hook or callback runs without a demand.
TEST_F(PaidCall, FreeToolSendsOnePlainRequest) {
  for (const std::optional<Value>& args :
       {std::optional<Value>(), std::optional<Value>(Value::object()), std::optional<Value>(kArgs)}) {
    // Clearing per round keeps index 0 on this round's request; each round builds a new client on
    // the same session.
    session->requests.clear();
    session->answers.push_back(Answer("pong", Receipt("0xfree")));
    auto out = Hooked()->CallTool(vane::Context::Background(), "ping", args);
    ASSERT_TRUE(out) << out.error().Text();
    ASSERT_EQ(session->requests.size(), 1u);
    EXPECT_EQ(session->requests[0].Name, "ping");
    EXPECT_EQ(session->requests[0].Arguments, args);
    EXPECT_FALSE(session->requests[0].Meta);
    EXPECT_EQ(out->Content, (std::vector<MCPContentItem>{{"text", "pong"}}));
    EXPECT_FALSE(out->PaymentMade);
    ASSERT_TRUE(out->PaymentResponse);  // a receipt is read on every kind of call
    EXPECT_EQ(out->PaymentResponse->Transaction, "0xfree");
  }
  EXPECT_TRUE(events.empty());
}

TEST_F(PaidCall, ResultsWithoutAPayableDemandComeBackAsTheyAre) {
  CallToolResult successWithDemand = Answer("fine");
  successWithDemand.StructuredContent = kDemand;
  CallToolResult errorWithoutDemand;
  errorWithoutDemand.IsError = true;
  errorWithoutDemand.Content = {Text("city not found")};
  struct Case {
    std::string name;
    CallToolResult answer;
  };
  // A demand inside a successful result is not paid. An error result without a demand comes back
  // as it is. So does a demand whose accepts list is empty or null.
  for (const Case& c :
       {Case{"success holding a demand", successWithDemand}, Case{"error without demand", errorWithoutDemand},
        Case{"empty accepts", DemandResult(Demand(Value::array()))},
        Case{"null accepts", DemandResult(Demand(nullptr))}}) {
    session->requests.clear();
    session->answers.push_back(c.answer);
    auto out = Hooked()->CallTool(vane::Context::Background(), "get_weather", kArgs);
    ASSERT_TRUE(out) << c.name << ": " << out.error().Text();
    EXPECT_EQ(session->requests.size(), 1u) << c.name;
    EXPECT_EQ(out->IsError, c.answer.IsError) << c.name;
    EXPECT_FALSE(out->PaymentMade) << c.name;
    EXPECT_EQ(out->Content.size(), c.answer.Content.size()) << c.name;
  }
  EXPECT_TRUE(events.empty());
  // The scheme was never asked in any case.
  EXPECT_TRUE(scheme->asked.empty());
}

// This is the whole paid path: required hook, approval callback, before hook, scheme, after hook.
// The required hook returns an empty result, which does not stop the payment.
TEST_F(PaidCall, PaysOnceWithTheFirstEntryAndReturnsTheReceipt) {
  session->answers.push_back(DemandResult(kDemand));
  session->answers.push_back(Answer("18 degrees", Receipt("0xsettled")));
  std::vector<PaymentRequiredContext> seen;
  std::optional<AfterPaymentContext> after;
  Options options;
  options.OnPaymentRequested = [&](const PaymentRequiredContext& c) -> vane::Result<bool> {
    events.push_back("approve");
    seen.push_back(c);
    return true;
  };
  auto client = NewRuvoMCPClient(session, payments, options);
  client
      ->OnPaymentRequired([&](const PaymentRequiredContext& c) {
        events.push_back("required");
        seen.push_back(c);
        return vane::Result<std::optional<PaymentRequiredHookResult>>(PaymentRequiredHookResult{});
      })
      .OnBeforePayment([&](const PaymentRequiredContext& c) {
        events.push_back("before");
        seen.push_back(c);
        return vane::Status();
      })
      .OnAfterPayment([&](const AfterPaymentContext& c) {
        events.push_back("after");
        after = c;
        return vane::Status();
      });

  // The five-minute deadline is compared at the scheme and on both requests, showing one context
  // flows through.
  const auto ctx = vane::Context::WithTimeout(std::chrono::minutes(5));
  auto out = client->CallTool(ctx, "get_weather", kArgs);
  ASSERT_TRUE(out) << out.error().Text();

  EXPECT_EQ(events, (std::vector<std::string>{"required", "approve", "before", "create", "after"}));
  const PaymentRequired demand = *ReadPaymentRequired(kDemand);
  // Three entries: one each from the required hook, the callback and the before hook. The after
  // hook stores its context separately.
  ASSERT_EQ(seen.size(), 3u);
  for (const PaymentRequiredContext& c : seen) {
    EXPECT_EQ(c.ToolName, "get_weather");
    EXPECT_EQ(c.Arguments, kArgs);
    EXPECT_EQ(c.PaymentRequired, demand);
  }

  // Only the first entry is offered; the call's context reaches the scheme and both requests.
  ASSERT_EQ(scheme->asked.size(), 1u);
  // Accepts[0] is the 0xFirst entry of kDemand.
  EXPECT_EQ(scheme->asked[0], demand.Accepts[0]);
  EXPECT_EQ(scheme->contexts[0].deadline, ctx.deadline);
  ASSERT_EQ(session->contexts.size(), 2u);
  EXPECT_EQ(session->contexts[0].deadline, ctx.deadline);
  EXPECT_EQ(session->contexts[1].deadline, ctx.deadline);

  // The repetition: same name and arguments, "_meta" holding only the payment in its wire form.
  ASSERT_EQ(session->requests.size(), 2u);
  EXPECT_FALSE(session->requests[0].Meta);
  EXPECT_EQ(session->requests[1].Name, "get_weather");
  EXPECT_EQ(session->requests[1].Arguments, kArgs);
  const PaymentPayload sent = SentPayment();
  EXPECT_EQ(sent.RuvoVersion, ProtocolVersion);
  EXPECT_EQ(sent.Accepted, demand.Accepts[0]);
  EXPECT_EQ(sent.Resource, demand.Resource);
  EXPECT_EQ(sent.Extensions, demand.Extensions);
  // The payload the scheme made arrives intact inside the wire form.
  EXPECT_EQ(sent.Payload.at("signature"), Value("0x" + std::string(130, 'a')));
  // A transport writes "_meta" member by member, so the payment goes out in its wire form.
  PaymentPayload expected;
  expected.RuvoVersion = ProtocolVersion;
  expected.Payload = sent.Payload;
  expected.Accepted = demand.Accepts[0];
  expected.Resource = demand.Resource;
  expected.Extensions = demand.Extensions;
  std::string onWire;
  // AppendOrdered writes the member as it is stored, so comparing it with ToJson also checks
  // member order, not just content.
  vane::json::AppendOrdered(onWire, session->requests[1].Meta->at("ruvo/payment"));
  EXPECT_EQ(onWire, ToJson(expected));

  ASSERT_TRUE(after);
  EXPECT_EQ(after->ToolName, "get_weather");
  EXPECT_EQ(after->PaymentPayload, sent);
  EXPECT_EQ(after->Result.Content, (std::vector<MCPContentItem>{{"text", "18 degrees"}}));
  ASSERT_TRUE(after->Result.Meta);
  ASSERT_TRUE(after->SettleResponse);
  EXPECT_EQ(after->SettleResponse->Transaction, "0xsettled");

  EXPECT_TRUE(out->PaymentMade);
  EXPECT_FALSE(out->IsError);
  // The caller gets the same receipt the after hook saw.
  EXPECT_EQ(out->PaymentResponse, after->SettleResponse);
  EXPECT_EQ(out->Content, after->Result.Content);  // the hook's view and the caller's answer are the same text
  EXPECT_EQ(out->Content, after->Result.Content);
}

// There are three ways to refuse. With AutoPayment off, or a required hook that aborts, the client
// stops before the callback runs. A denying callback stops after it. No case reaches the before
// hook, sends a second request or asks the scheme.
TEST_F(PaidCall, RefusalsEndWithAPaymentRequiredError) {
  PaymentPayload ready;
  ready.RuvoVersion = 2;
  struct Case {
    std::string name;
    std::optional<bool> autoPayment;
    PaymentRequiredHook hook;
    std::function<vane::Result<bool>()> approve;  // empty: no callback
    std::string message;
    std::vector<std::string> events;
  };
  const auto abort_with_payment = [&](const PaymentRequiredContext&) {
    // The true flag aborts even though a ready payment is supplied; that payment is not sent.
    return vane::Result<std::optional<PaymentRequiredHookResult>>(PaymentRequiredHookResult{ready, true});
  };
  const auto deny = []() -> vane::Result<bool> { return false; };
  const std::vector<Case> cases{
      {"auto payment off", false, nullptr, deny, "Payment required", {}},
      {"hook aborts before its payment counts", std::nullopt, abort_with_payment, deny, "Payment required", {}},
      {"callback denies", std::nullopt, nullptr, deny, "Payment denied by user", {"approve"}},
  };
  for (const Case& c : cases) {
    session->requests.clear();
    events.clear();
    session->answers.push_back(DemandResult(kDemand));
    Options options;
    options.AutoPayment = c.autoPayment;
    // c is captured by reference and lives for this round, so the callback uses the current case's
    // answer.
    options.OnPaymentRequested = [&](const PaymentRequiredContext&) {
      events.push_back("approve");
      return c.approve();
    };
    auto client = NewRuvoMCPClient(session, payments, options);
    client->OnPaymentRequired(c.hook).OnBeforePayment([&](const PaymentRequiredContext&) {
      events.push_back("before");
      return vane::Status();
    });
    auto out = client->CallTool(vane::Context::Background(), "get_weather", kArgs);
    ASSERT_FALSE(out) << c.name;
    const vane::Error& e = out.error();
    EXPECT_EQ(e.Text(), c.message) << c.name;
    EXPECT_EQ(e.Cause(), nullptr) << c.name;  // the error itself, not wrapped
    const auto* refused = e.Find<PaymentRequiredError>();
    ASSERT_NE(refused, nullptr) << c.name;
    // The code is MCP_PAYMENT_REQUIRED_CODE, which is 402.
    EXPECT_EQ(refused->Code, MCP_PAYMENT_REQUIRED_CODE);
    EXPECT_EQ(refused->Code, 402);
    EXPECT_EQ(refused->Message, c.message);
    EXPECT_EQ(refused->Error(), c.message);
    EXPECT_EQ(refused->PaymentRequired, *ReadPaymentRequired(kDemand));
    EXPECT_EQ(events, c.events) << c.name;
    EXPECT_EQ(session->requests.size(), 1u) << c.name;
  }
  EXPECT_TRUE(scheme->asked.empty());
}

// Each failure point wraps the error under its own prefix and keeps the cause. The PaymentError
// inside the cause stays reachable through Find, and no PaymentRequiredError appears. Failures
// before the paid request leave one request; a failed repetition leaves two.
TEST_F(PaidCall, FailuresAreWrappedWithTheirCauseReachable) {
  struct Failing {
    std::string name;
    std::function<void(Options&)> arrange;  // after the script's first answer
    std::function<void(RuvoMCPClient&)> hooks;
    std::string want;
    size_t requests;
  };
  const auto cause = [](std::string what) {
    return vane::Error(std::move(what), std::make_shared<const PaymentError>("test_code", "test"));
  };
  const std::vector<Failing> cases{
      {"plain call", [&](Options&) { session->answers.front() = vane::Fail(cause("eof")); }, nullptr,
       "tool call failed: eof", 1},
      {"payment required hook", nullptr,
       [&](RuvoMCPClient& c) {
         c.OnPaymentRequired([&](const PaymentRequiredContext&) {
           return vane::Result<std::optional<PaymentRequiredHookResult>>(vane::Fail(cause("no budget")));
         });
       },
       "payment required hook error: no budget", 1},
      {"approval callback",
       [&](Options& o) {
         o.OnPaymentRequested = [&](const PaymentRequiredContext&) -> vane::Result<bool> {
           return vane::Fail(cause("no user"));
         };
       },
       nullptr, "payment requested hook error: no user", 1},
      {"before payment hook", nullptr,
       [&](RuvoMCPClient& c) {
         c.OnBeforePayment([&](const PaymentRequiredContext&) { return vane::Status(vane::Fail(cause("audit"))); });
       },
       "before payment hook error: audit", 1},
      {"scheme", [&](Options&) { scheme->failure = cause("invalid_exact_evm_client_amount: x"); }, nullptr,
       "failed to create payment: invalid_exact_evm_client_amount: x", 1},
      {"paid repetition", [&](Options&) { session->answers.push_back(vane::Fail(cause("connection reset"))); }, nullptr,
       "paid tool call failed: connection reset", 2},
  };
  for (const Failing& c : cases) {
    // A fresh session per case keeps one case's queued answers out of the next. The scheme's
    // failure is reset because the "scheme" case sets it.
    session = std::make_shared<ScriptedCaller>();
    scheme->failure.reset();
    session->answers.push_back(DemandResult(kDemand));
    Options options;
    if (c.arrange) c.arrange(options);
    auto client = Client(options);
    if (c.hooks) c.hooks(*client);
    auto out = client->CallTool(vane::Context::Background(), "get_weather", kArgs);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().Text(), c.want) << c.name;
    ASSERT_NE(out.error().Cause(), nullptr) << c.name;
    EXPECT_NE(out.error().Find<PaymentError>(), nullptr) << c.name;
    EXPECT_EQ(out.error().Find<PaymentRequiredError>(), nullptr) << c.name;
    EXPECT_EQ(session->requests.size(), c.requests) << c.name;
  }
}

TEST_F(PaidCall, OnlyTheFirstEntryIsEverOffered) {
  // Only Accepts[0], on "eip155:1", is tried. It has no scheme, and the client does not move on to
  // the two kNetwork entries that do.
  const Value demand = Demand(Value::array(
      {Requirement("eip155:1", "0xFirst"), Requirement(kNetwork, "0xSecond"), Requirement(kNetwork, "0xThird")}));
  session->answers.push_back(DemandResult(demand));
  auto out = Client()->CallTool(vane::Context::Background(), "get_weather", kArgs);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(),
            "failed to create payment: unsupported_scheme: no client registered for network eip155:1");
  const auto* core = out.error().Find<PaymentError>();
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->Code, "unsupported_scheme");
  EXPECT_TRUE(scheme->asked.empty());
  EXPECT_EQ(session->requests.size(), 1u);
}

// The hook's payment goes out unchanged, even with Accepted on another network and AutoPayment
// off. The callback, the before hook and the scheme are all skipped.
TEST_F(PaidCall, ReadyPaymentFromTheHookIsSentAsItIs) {
  PaymentPayload ready;
  ready.RuvoVersion = 2;
  ready.Payload = Value{{"signature", "0xfeed"}};
  ready.Accepted = *ParsePaymentRequirements(Requirement("eip155:1", "0xElsewhere").dump());
  session->answers.push_back(DemandResult(kDemand));
  session->answers.push_back(Answer("paid"));
  Options options;
  options.AutoPayment = false;  // the hook's own payment is not refused
  auto client = Hooked(options);
  client->OnPaymentRequired([&](const PaymentRequiredContext&) {
    events.push_back("required");
    return vane::Result<std::optional<PaymentRequiredHookResult>>(PaymentRequiredHookResult{ready, false});
  });
  auto out = client->CallTool(vane::Context::Background(), "get_weather", kArgs);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(events, (std::vector<std::string>{"required"}));  // no receipt: no after-payment hook
  EXPECT_EQ(SentPayment(), ready);
  EXPECT_TRUE(out->PaymentMade);
  EXPECT_FALSE(out->PaymentResponse);
}

// With no hooks, no callback and AutoPayment left unset, the client pays on its own.
TEST_F(PaidCall, NoHooksAndNoCallbackPay) {
  session->answers.push_back(DemandResult(kDemand));
  session->answers.push_back(Answer("paid", Receipt("0x1")));
  auto out = Client()->CallTool(vane::Context::Background(), "get_weather", std::nullopt);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_TRUE(out->PaymentMade);
  ASSERT_EQ(session->requests.size(), 2u);
  EXPECT_FALSE(session->requests[1].Arguments);  // absent stays absent
  EXPECT_EQ(SentPayment().Accepted.PayTo, "0xFirst");
}

// A second demand in the paid answer comes back as an error result, not paid again. It carries no
// receipt, so the after hook does not run.
TEST_F(PaidCall, AnswerToThePaidCallIsNeverPaidAgain) {
  session->answers.push_back(DemandResult(kDemand));
  session->answers.push_back(DemandResult(kDemand));
  auto out = Hooked()->CallTool(vane::Context::Background(), "get_weather", kArgs);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_TRUE(out->IsError);
  EXPECT_TRUE(out->PaymentMade);
  EXPECT_FALSE(out->PaymentResponse);
  EXPECT_EQ(session->requests.size(), 2u);
  EXPECT_EQ(events, (std::vector<std::string>{"required", "approve", "before", "create"}));
}

// The after hook's failure is ignored; the call still succeeds with its receipt.
TEST_F(PaidCall, AfterPaymentHookErrorIsDropped) {
  session->answers.push_back(DemandResult(kDemand));
  session->answers.push_back(Answer("paid", Receipt("0x1")));
  auto client = Client();
  int calls = 0;
  client->OnAfterPayment([&](const AfterPaymentContext&) {
    ++calls;
    return vane::Status(vane::Fail("ledger unavailable"));
  });
  auto out = client->CallTool(vane::Context::Background(), "get_weather", kArgs);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out->PaymentResponse->Transaction, "0x1");
}

// The second call starts with a plain request again and asks the scheme anew; nothing from the
// first payment carries over.
TEST_F(PaidCall, EveryCallStartsUnpaid) {
  auto client = Hooked();
  for (const char* tx : {"0x1", "0x2"}) {
    session->answers.push_back(DemandResult(kDemand));
    session->answers.push_back(Answer("paid", Receipt(tx)));
    auto out = client->CallTool(vane::Context::Background(), "get_weather", kArgs);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(out->PaymentResponse->Transaction, tx);
  }
  ASSERT_EQ(session->requests.size(), 4u);
  EXPECT_FALSE(session->requests[2].Meta);
  EXPECT_TRUE(session->requests[3].Meta);
  EXPECT_EQ(scheme->asked.size(), 2u);
}

// A new setter call replaces the earlier hook and nullptr removes it. So the second hook runs only
// on the first round, and the first hook never runs.
TEST_F(PaidCall, SettersReplaceAndRemoveHooks) {
  auto client = Client();
  int first = 0;
  int second = 0;
  client->OnBeforePayment([&](const PaymentRequiredContext&) { return ++first, vane::Status(); });
  client->OnBeforePayment([&](const PaymentRequiredContext&) { return ++second, vane::Status(); });
  for (int i = 0; i < 2; ++i) {
    session->answers.push_back(DemandResult(kDemand));
    session->answers.push_back(Answer("paid"));
    ASSERT_TRUE(client->CallTool(vane::Context::Background(), "get_weather", kArgs));
    client->OnBeforePayment(nullptr);
  }
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  // The accessors return the very session and core client passed to NewRuvoMCPClient.
  EXPECT_EQ(client->Client(), session);
  EXPECT_EQ(client->PaymentClient(), payments);
}

}  // namespace
}  // namespace ruvo
