/*
 * Tests how the core client chooses a registered scheme for a requirement and how it completes,
 * fails and survives concurrent use. FakeScheme returns a payload {"by": tag}, or a fixed error,
 * and counts its calls. ClientWith registers one "exact" fake per key, tagged with that key.
 * Outcome reduces each result to "by <tag>" or the error text, so a table case compares a single
 * string. Requirement varies only the network and the scheme name.
 */
#include "ruvo/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vane/json/value.h"

namespace ruvo {
namespace {

using Value = vane::json::Value;

// A scheme that stamps its name into the payload, or fails with a fixed error.
class FakeScheme : public SchemeNetworkClient {
 public:
  // When fail is set, every call returns that error instead of a payload.
  FakeScheme(std::string name, std::string tag, std::optional<vane::Error> fail = std::nullopt)
      : name_(std::move(name)), tag_(std::move(tag)), fail_(std::move(fail)) {}

  vane::Result<PaymentPayload> CreatePaymentPayload(const vane::Context&, const PaymentRequirements&) override {
    // Counted before the failure check, so failing calls count too.
    ++calls;
    if (fail_) return vane::Fail(*fail_);
    PaymentPayload p{.RuvoVersion = ProtocolVersion, .Payload = {{"by", tag_}}};
    // Whatever a scheme puts here is replaced by the core.
    p.Accepted.Scheme = "scheme's own";
    // The test at 244 checks that the core overwrites these with its own arguments.
    p.Resource = ResourceInfo{.URL = "scheme's own"};
    p.Extensions = {{"scheme", "own"}};
    return p;
  }
  std::string Scheme() const override { return name_; }

  // Atomic because the concurrency test may call one scheme from several threads.
  std::atomic<int> calls = 0;

 private:
  std::string name_, tag_;
  std::optional<vane::Error> fail_;
};

// Everything but network and scheme is fixed, so two requirements differ only in those two fields.
PaymentRequirements Requirement(std::string network, std::string scheme = "exact") {
  return {.Scheme = std::move(scheme),
          .Network = std::move(network),
          .Asset = "0xT",
          .Amount = "1",
          .PayTo = "0xP",
          .MaxTimeoutSeconds = 60,
          .Extra = {{"name", "USDC"}}};
}

// Registers a "exact" scheme tagged with its key under each key, in order.
std::shared_ptr<ruvoClient> ClientWith(std::initializer_list<const char*> keys) {
  auto client = NewruvoClient();
  // Naming every fake "exact" and tagging it with its key makes Outcome show which key matched.
  for (const char* key : keys) client->Register(key, std::make_shared<FakeScheme>("exact", key));
  return client;
}

std::string Outcome(const ruvoClient& client, const PaymentRequirements& req) {
  auto p = client.CreatePaymentPayload(vane::Context{}, req, std::nullopt, nullptr);
  // On failure this gives, for example, "unsupported_scheme: no client registered for network
  // eip155:4326".
  return p ? "by " + p->Payload["by"].get<std::string>() : p.error().Text();
}

TEST(ruvoClient, FindsSchemesByExactNetworkThenByPattern) {
  struct Case {
    std::initializer_list<const char*> keys;
    const char* network;
    const char* scheme;
    std::string want;
  };
  // An exact key wins over a pattern. "prefix:*" matches any network that starts with "prefix:",
  // even one with nothing after the colon ("eip155:"), but not "eip155" alone. Matching is
  // case-sensitive for networks and scheme names. A key without the colon, such as "eip155*",
  // matches nothing. A requirement whose network is "eip155:*" still finds the key "eip155:4326".
  // A missing network and a missing scheme give different messages.
  const Case cases[] = {
      {{"eip155:68101"}, "eip155:68101", "exact", "by eip155:68101"},
      {{"eip155:68101"}, "eip155:4326", "exact", "unsupported_scheme: no client registered for network eip155:4326"},
      {{"eip155:68101"},
       "eip155:68101",
       "Exact",
       "unsupported_scheme: no client registered for scheme Exact on network eip155:68101"},
      {{"eip155:68101"},
       "eip155:68101",
       "upto",
       "unsupported_scheme: no client registered for scheme upto on network eip155:68101"},
      {{"eip155:*"}, "eip155:4326", "exact", "by eip155:*"},
      {{"eip155:*"}, "eip155:", "exact", "by eip155:*"},
      {{"eip155:*"}, "eip155:anything", "exact", "by eip155:*"},
      {{"eip155:*"}, "eip155", "exact", "unsupported_scheme: no client registered for network eip155"},
      {{"eip155:*"}, "EIP155:1", "exact", "unsupported_scheme: no client registered for network EIP155:1"},
      {{"eip155:4326"}, "eip155:*", "exact", "by eip155:4326"},
      {{"eip155*"}, "eip155:1", "exact", "unsupported_scheme: no client registered for network eip155:1"},
      {{"eip155:*", "eip155:1"}, "eip155:1", "exact", "by eip155:1"},
      // Without an exact key, the first pairing key in registration order is taken.
      {{"solana:*", "eip155:*", "eip155:1:*"}, "eip155:1:x", "exact", "by eip155:*"},
      {{""}, "", "exact", "by "},
  };
  for (const auto& c : cases) {
    // A fresh client for each case keeps earlier registrations out.
    auto client = ClientWith(c.keys);
    EXPECT_EQ(Outcome(*client, Requirement(c.network, c.scheme)), c.want) << c.network << " / " << c.scheme;
  }
}

// Once a network entry is chosen, a missing scheme there is an error. The core does not fall back
// to another entry that has the scheme.
TEST(ruvoClient, TheChosenEntryDecidesEvenWhenItLacksTheScheme) {
  auto client = NewruvoClient();
  client->Register("eip155:*", std::make_shared<FakeScheme>("exact", "pattern"));
  // The exact key "eip155:1" holds only "upto", so asking for "exact" fails even though the
  // pattern entry has it.
  client->Register("eip155:1", std::make_shared<FakeScheme>("upto", "exact key"));
  EXPECT_EQ(Outcome(*client, Requirement("eip155:1")),
            "unsupported_scheme: no client registered for scheme exact on network eip155:1");

  auto patterns = NewruvoClient();
  patterns->Register("eip155:*", std::make_shared<FakeScheme>("upto", "first"));
  // "eip155:1:*" also matches "eip155:1:x", but the pattern registered earlier is the one chosen.
  patterns->Register("eip155:1:*", std::make_shared<FakeScheme>("exact", "second"));
  EXPECT_EQ(Outcome(*patterns, Requirement("eip155:1:x")),
            "unsupported_scheme: no client registered for scheme exact on network eip155:1:x");
}

TEST(ruvoClient, CompletesThePayloadWithTheRequirementResourceAndExtensions) {
  auto client = NewruvoClient();
  // Register returns the client itself, which allows chained calls.
  EXPECT_EQ(&client->Register("eip155:1", std::make_shared<FakeScheme>("exact", "s")), client.get());
  const auto req = Requirement("eip155:1");
  const ResourceInfo resource{.URL = "mcp://get_weather", .Description = "weather"};
  const Value extensions = {{"bazaar", {{"x", 1.0}}}};

  auto p = client->CreatePaymentPayload(vane::Context{}, req, resource, extensions);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->RuvoVersion, 2);
  EXPECT_EQ(p->Payload, (Value{{"by", "s"}}));
  // Accepted, Resource and Extensions come from the call's arguments, replacing the "scheme's own"
  // values the fake set.
  EXPECT_EQ(p->Accepted, req);
  EXPECT_EQ(p->Resource, resource);
  EXPECT_EQ(p->Extensions, extensions);

  auto bare = client->CreatePaymentPayload(vane::Context{}, req, std::nullopt, nullptr);
  ASSERT_TRUE(bare);
  // With std::nullopt and nullptr passed in, Resource is empty and Extensions null, even though
  // the scheme had filled them.
  EXPECT_FALSE(bare->Resource);
  EXPECT_TRUE(bare->Extensions.is_null());
}

TEST(ruvoClient, ReRegisteringANameReplacesTheScheme) {
  auto client = NewruvoClient();
  auto first = std::make_shared<FakeScheme>("exact", "first");
  // The second registration under the same key replaces the first; calls staying 0 shows the old
  // scheme was never used.
  client->Register("eip155:1", first).Register("eip155:1", std::make_shared<FakeScheme>("exact", "second"));
  EXPECT_EQ(Outcome(*client, Requirement("eip155:1")), "by second");
  EXPECT_EQ(first->calls, 0);
}

TEST(ruvoClient, ASchemeErrorComesBackUnchanged) {
  auto cause = vane::Error("entropy exhausted");
  auto failing = vane::Error::Wrap("invalid_exact_evm_client_failed_to_sign_authorization", cause);
  auto client = NewruvoClient();
  client->Register("eip155:1", std::make_shared<FakeScheme>("exact", "s", failing));
  auto p = client->CreatePaymentPayload(vane::Context{}, Requirement("eip155:1"), std::nullopt, nullptr);
  ASSERT_FALSE(p);
  // Wrap joins code and cause as "code: cause". The core hands this error back with no prefix of
  // its own.
  EXPECT_EQ(p.error().Text(), "invalid_exact_evm_client_failed_to_sign_authorization: entropy exhausted");
  ASSERT_NE(p.error().Cause(), nullptr);
  EXPECT_EQ(p.error().Cause()->Text(), "entropy exhausted");
  // No PaymentError anywhere in the chain shows the core added none.
  EXPECT_EQ(p.error().Find<PaymentError>(), nullptr);
}

TEST(ruvoClient, OptionsRunInOrderAtConstruction) {
  std::vector<int> seen;
  // NewruvoClient runs the options in the order given before it returns, so a registration made
  // inside an option is already usable.
  auto client = NewruvoClient({[&](ruvoClient& c) {
                                 seen.push_back(1);
                                 c.Register("eip155:1", std::make_shared<FakeScheme>("exact", "option"));
                               },
                               [&](ruvoClient&) { seen.push_back(2); }});
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(Outcome(*client, Requirement("eip155:1")), "by option");
}

// Four threads each register 200 networks numbered t*1000+i, so the numbers never overlap. Thread
// 0's first one, "eip155:0", re-registers the shared key with the same tag, so the shared lookup
// still expects "by eip155:0".
TEST(ruvoClient, RegistrationsAndPaymentCreationsRunConcurrently) {
  auto client = ClientWith({"eip155:0"});
  // Atomic because any thread may set it.
  std::atomic<bool> failed = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string net = "eip155:" + std::to_string(t * 1000 + i);
        client->Register(net, std::make_shared<FakeScheme>("exact", net));
        if (Outcome(*client, Requirement(net)) != "by " + net) failed = true;
        if (Outcome(*client, Requirement("eip155:0")) != "by eip155:0") failed = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace ruvo
