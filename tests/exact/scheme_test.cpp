/*
 * Tests the client side of ExactEvmScheme, which turns PaymentRequirements into a signed payload.
 * By default that payload is an EIP-3009 "authorization"; when Extra's assetTransferMethod is
 * exactly "permit2", it is a "permit2Authorization". Signatures are checked by passing the
 * payloads to a Node script through RunNodeJudge, which returns the address each one recovers to.
 * The other tests fix payload shape, validity windows, which error wins when several apply, method
 * routing and nonce freshness. FakeSigner lets some tests stub signing and count how often it is
 * reached.
 */
#include "ruvo/mechanisms/evm/exact/client/scheme.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "ruvo/mechanisms/evm/constants.h"
#include "ruvo/mechanisms/evm/exact/client/permit2.h"
#include "ruvo/signers/evm/client.h"
#include "tests/evm/node_judge.h"
#include "vane/json/value.h"
#include "vane/settings.h"

namespace ruvo::evm {
namespace {

using Value = vane::json::Value;

// A fixed private key, so every run signs as the same account; results are compared with
// signer->Address() rather than a literal address.
constexpr std::string_view kKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
// Networks in "eip155:<chain id>" form, built from the chain ids in settings.
const std::string kTovo = std::string("eip155:") + vane::settings::kChainIdTovo;
const std::string kTovoSepolia = std::string("eip155:") + vane::settings::kChainIdTovoSepolia;
// Mixed case on purpose: the EIP-3009 "to" keeps it verbatim, while the Permit2 witness
// lower-cases it.
const std::string kPayTo = "0x209693Bc6afc0C5328bA36FaF03C514EF312287C";
// A token address outside the scheme's asset table, in mixed case; payloads carry it lower-cased
// through NormalizeAddress.
const std::string kUnknownToken = "0x7B2e4d6f8A1C3E5b7d9f0A2c4e6B8D1F3A5C7E90";

// Counts calls and answers with fixed bytes; for paths the real signer cannot reach.
class FakeSigner : public ClientEvmSigner {
 public:
  explicit FakeSigner(Bytes answer) : answer_(std::move(answer)) {}
  std::string Address() const override { return "0x00000000000000000000000000000000000000F0"; }
  // Ignores every argument and returns the fixed answer, so tests can reach paths with empty or
  // arbitrary signatures.
  vane::Result<Bytes> SignTypedData(const vane::Context&, const TypedDataDomain&, const TypedDataTypes&,
                                    std::string_view, const TypedDataMessage&) const override {
    ++calls;
    return answer_;
  }
  // Mutable and atomic because the const SignTypedData increments it.
  mutable std::atomic<int> calls{0};

 private:
  Bytes answer_;
};

// Every requirement shares kPayTo and a 60-second timeout, and Extra is null unless given.
PaymentRequirements requirement(std::string network, std::string asset, std::string amount,
                                Value extra = nullptr) {
  PaymentRequirements r;
  r.Scheme = "exact";
  r.Network = std::move(network);
  r.Asset = std::move(asset);
  r.Amount = std::move(amount);
  r.PayTo = kPayTo;
  r.MaxTimeoutSeconds = 60;
  r.Extra = std::move(extra);
  return r;
}
const Value kPermit2 = {{"assetTransferMethod", "permit2"}};

class ExactEvmSchemeTest : public ::testing::Test {
 protected:
  std::shared_ptr<ClientEvmSigner> signer = NewClientSignerFromPrivateKey(kKey).value();
  std::shared_ptr<ExactEvmScheme> scheme = NewExactEvmScheme(signer);

  // Checks that the scheme alone leaves Accepted, Resource and Extensions empty, since the core
  // client fills them. It returns only the inner payload, or null on failure so callers can ASSERT
  // on is_null.
  Value pay(const PaymentRequirements& r) {
    auto payload = scheme->CreatePaymentPayload(vane::Context::Background(), r);
    EXPECT_TRUE(payload) << payload.error().Text();
    if (!payload) return nullptr;
    EXPECT_EQ(payload->RuvoVersion, 2);
    EXPECT_EQ(payload->Accepted, PaymentRequirements{});
    EXPECT_FALSE(payload->Resource);
    EXPECT_TRUE(payload->Extensions.is_null());
    return payload->Payload;
  }
  // Returns the error text, or an empty string if creation unexpectedly succeeded.
  std::string fail(const PaymentRequirements& r) {
    auto payload = scheme->CreatePaymentPayload(vane::Context::Background(), r);
    EXPECT_FALSE(payload) << r.Network << " " << r.Amount;
    return payload ? std::string() : payload.error().Text();
  }
};

TEST_F(ExactEvmSchemeTest, SignaturesRecoverToThePayerInViem) {
  struct Case {
    const char* what;
    PaymentRequirements requirement;
    std::string chainId;
    Value token;  // the EIP-3009 domain the server would use; null for Permit2
  };
  const std::string tovoAsset = vane::settings::kAssetAddressTovo;
  const std::string sepoliaAsset = vane::settings::kAssetAddressTovoSepolia;
  // The judge expects the lower-cased contract address in the domain of a token outside the table.
  const std::string lowerUnknown = NormalizeAddress(kUnknownToken);
  auto token = [](std::string name, std::string version, std::string contract) {
    return Value{{"name", name}, {"version", version}, {"verifyingContract", contract}};
  };
  // Networks are accepted by alias or in eip155 form. An asset may be an address in any case, the
  // symbol "USDC", or empty for the network default. Leading zeros and "+" in amounts are
  // accepted. A token without Extra falls back to the domain "Unknown Token", version "1", and the
  // widest amount is 2^256-1, the largest uint256.
  std::vector<Case> cases = {
      {"default token, test network", requirement("tovo-sepolia", sepoliaAsset, "10000"),
       vane::settings::kChainIdTovoSepolia, token("USDC", "2", sepoliaAsset)},
      {"default token by symbol, main network", requirement(kTovo, "USDC", "1"), vane::settings::kChainIdTovo,
       token("USD Coin", "2", tovoAsset)},
      {"default token in upper case", requirement("tovo", "0x" + NormalizeAddress(tovoAsset).substr(2), "5"),
       vane::settings::kChainIdTovo, token("USD Coin", "2", tovoAsset)},
      {"megaeth", requirement("megaeth", "", "1000000000000000000"), "4326",
       token("MegaUSD", "1", "0xFAfDdbb3FC7688494971a79cc65DCa3EF82079E7")},
      {"unknown token, chain outside the table",
       requirement("eip155:10", kUnknownToken, "0010000", {{"name", "Bridged USDC"}, {"version", "2"}}), "10",
       token("Bridged USDC", "2", lowerUnknown)},
      {"unknown token without extra", requirement(kTovoSepolia, kUnknownToken, "+7"),
       vane::settings::kChainIdTovoSepolia, token("Unknown Token", "1", lowerUnknown)},
      {"widest amount", requirement("tovo-sepolia", "", std::string(mpz_class((mpz_class(1) << 256) - 1).get_str())),
       vane::settings::kChainIdTovoSepolia, token("USDC", "2", sepoliaAsset)},
      {"permit2, test network", requirement("tovo-sepolia", sepoliaAsset, "007", kPermit2),
       vane::settings::kChainIdTovoSepolia, nullptr},
      {"permit2, main network", requirement(kTovo, tovoAsset, "+5", kPermit2), vane::settings::kChainIdTovo, nullptr},
      {"permit2, chain outside the table", requirement("eip155:10", kUnknownToken, "123456789", kPermit2), "10",
       nullptr},
  };
  cases[2].requirement.PayTo = "0xaBcDeF0123456789AbCdEf0123456789aBcDeF01";  // mixed case, not EIP-55
  // The Permit2 payload turns this into lower case with "0x" (checked below), while case 2's
  // EIP-3009 "to" stays as given.
  cases[9].requirement.PayTo = "209693BC6AFC0C5328BA36FAF03C514EF312287C";    // no 0x

  // Each entry carries the chain id, plus the EIP-3009 domain when there is one, so the judge can
  // rebuild the signed message.
  Value input = Value::array();
  std::vector<Value> payloads;
  for (const Case& c : cases) {
    Value payload = pay(c.requirement);
    ASSERT_FALSE(payload.is_null()) << c.what;
    payloads.push_back(payload);
    Value entry = {{"payload", payload}, {"chainId", c.chainId}};
    if (!c.token.is_null()) entry["token"] = c.token;
    input.push_back(entry);
  }
  // A tampered copy of the first payload must not recover to its payer.
  Value tampered = input[0];
  // Raising the value from 10000 to 10001 changes the signed message, so recovery must give
  // another address; value() yields "" if none is reported.
  tampered["payload"]["authorization"]["value"] = "10001";
  input.push_back(tampered);
  Value judged = vane::testing::RunNodeJudge("judge-payment.mjs", input);
  // The judge answers each entry in input order, with the tampered copy last.
  ASSERT_EQ(judged.size(), cases.size() + 1);
  EXPECT_NE(judged.back().value("recovered", ""), payloads[0]["authorization"]["from"].get<std::string>());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_TRUE(judged[i].contains("recovered")) << judged[i].dump();
    const Value& p = payloads[i];
    if (p.contains("authorization")) {
      EXPECT_EQ(judged[i]["recovered"], p["authorization"]["from"]);
      EXPECT_EQ(p["authorization"]["to"], cases[i].requirement.PayTo);  // verbatim
    } else {
      EXPECT_EQ(judged[i]["recovered"], signer->Address());
      EXPECT_EQ(p["permit2Authorization"]["permitted"]["amount"], cases[i].requirement.Amount);  // as received
    }
  }
  // EIP-3009 values are normalized: "0010000" becomes "10000" and "+7" becomes "7", whereas
  // Permit2 keeps the amount exactly as received.
  EXPECT_EQ(payloads[4]["authorization"]["value"], "10000");
  EXPECT_EQ(payloads[5]["authorization"]["value"], "7");
  EXPECT_EQ(payloads[9]["permit2Authorization"]["witness"]["to"], "0x209693bc6afc0c5328ba36faf03c514ef312287c");
  EXPECT_EQ(payloads[9]["permit2Authorization"]["permitted"]["token"], NormalizeAddress(kUnknownToken));
}

// Even "-0" is accepted and written as "0". The window is validAfter = now - 30 and validBefore =
// validAfter + 3630 = now + 3600; before and after bracket "now" because the clock may tick during
// signing.
TEST_F(ExactEvmSchemeTest, Eip3009PayloadShapeAndWindow) {
  int64_t before = UnixNow();
  Value p = pay(requirement("tovo-sepolia", "", "-0"));
  int64_t after = UnixNow();
  ASSERT_EQ(p.size(), 2u);
  const Value& a = p["authorization"];
  std::set<std::string> keys;
  for (const auto& [k, v] : a.items()) {
    keys.insert(k);
    EXPECT_TRUE(v.is_string()) << k;
  }
  EXPECT_EQ(keys, (std::set<std::string>{"from", "to", "value", "validAfter", "validBefore", "nonce"}));
  EXPECT_EQ(a["from"], signer->Address());
  EXPECT_EQ(a["value"], "0");
  // 66 characters is "0x" plus 64 hex digits, a 32-byte nonce.
  EXPECT_EQ(a["nonce"].get<std::string>().size(), 66u);
  std::string signature = p["signature"];
  // 132 characters is "0x" plus 130 hex digits, a 65-byte signature; NormalizeAddress serves here
  // only as a lower-case check.
  EXPECT_EQ(signature.size(), 132u);
  EXPECT_EQ(signature, NormalizeAddress(signature));  // lower-case hex
  mpz_class validAfter(a["validAfter"].get<std::string>()), validBefore(a["validBefore"].get<std::string>());
  EXPECT_EQ(validBefore - validAfter, 3630);
  EXPECT_GE(validAfter + 30, before);
  EXPECT_LE(validAfter + 30, after);

  PaymentRequirements longer = requirement("tovo-sepolia", "", "1");
  longer.MaxTimeoutSeconds = 99999;  // no effect on this path
  // The EIP-3009 window stays 3630 seconds whatever MaxTimeoutSeconds is.
  Value q = pay(longer);
  EXPECT_EQ(mpz_class(q["authorization"]["validBefore"].get<std::string>()) -
                mpz_class(q["authorization"]["validAfter"].get<std::string>()),
            3630);
}

// On this path the token is lower-cased, the amount "007" is kept verbatim, Extra's name is
// ignored and the spender is the Permit2 proxy. validAfter is now - 600 and the deadline is
// validAfter + 660, i.e. now + 60, which is the requirement's MaxTimeoutSeconds.
TEST_F(ExactEvmSchemeTest, Permit2PayloadShapeAndWindow) {
  PaymentRequirements r = requirement("tovo-sepolia", "0xABCDEF0123456789ABCDEF0123456789ABCDEF01", "007", kPermit2);
  r.Extra["name"] = "ignored on this path";
  int64_t before = UnixNow();
  Value p = pay(r);
  int64_t after = UnixNow();
  ASSERT_EQ(p.size(), 2u);
  const Value& a = p["permit2Authorization"];
  EXPECT_EQ(a["from"], signer->Address());
  EXPECT_EQ(a["permitted"], (Value{{"token", "0xabcdef0123456789abcdef0123456789abcdef01"}, {"amount", "007"}}));
  EXPECT_EQ(a["spender"], vane::settings::kPermit2ProxyAddress);
  EXPECT_EQ(a["witness"]["to"], NormalizeAddress(kPayTo));
  EXPECT_EQ(a["witness"]["extra"], "0x");
  EXPECT_EQ(p["signature"].get<std::string>().size(), 132u);
  mpz_class validAfter(a["witness"]["validAfter"].get<std::string>()), deadline(a["deadline"].get<std::string>());
  EXPECT_EQ(deadline - validAfter, 660);
  EXPECT_GE(validAfter + 600, before);
  EXPECT_LE(validAfter + 600, after);

  // The deadline is now + MaxTimeoutSeconds for zero, negative and INT64_MAX too. The last one
  // exceeds 64 bits, so the scheme must compute it without overflow, and the test compares in
  // mpz_class.
  for (int64_t timeout : {int64_t{0}, int64_t{-100}, INT64_MAX}) {
    r.MaxTimeoutSeconds = timeout;
    Value q = pay(r);
    mpz_class now = mpz_class(q["permit2Authorization"]["witness"]["validAfter"].get<std::string>()) + 600;
    EXPECT_EQ(mpz_class(q["permit2Authorization"]["deadline"].get<std::string>()), now + timeout) << timeout;
  }
}

// Checks run in a fixed order: network, then asset resolution, then amount syntax, then uint256
// range and empty domain fields while hashing. "abc" is reported only once network and asset pass.
// Network names are case-sensitive ("Tovo" fails), and amounts must be plain decimal with an
// optional sign.
TEST_F(ExactEvmSchemeTest, Eip3009ErrorsInOrder) {
  const std::string noDefault =
      "no default asset configured for network eip155:10; specify an explicit asset address or register a money parser";
  const std::pair<PaymentRequirements, std::string> cases[] = {
      {requirement("nope", "USDC", "abc"), "unsupported network: nope"},
      {requirement("Tovo", kUnknownToken, "abc"), "unsupported network: Tovo"},
      {requirement("eip155:10", "USDC", "abc"), noDefault},
      {requirement("tovo", "", "abc"), "invalid_exact_evm_client_amount: abc"},
      {requirement("tovo", "", ""), "invalid_exact_evm_client_amount: "},
      {requirement("tovo", "", "1.5"), "invalid_exact_evm_client_amount: 1.5"},
      {requirement("tovo", "", "0x10"), "invalid_exact_evm_client_amount: 0x10"},
      {requirement("tovo", "", "1e6"), "invalid_exact_evm_client_amount: 1e6"},
      {requirement("tovo", "", " 1"), "invalid_exact_evm_client_amount:  1"},
      {requirement("tovo", "", "1_000"), "invalid_exact_evm_client_amount: 1_000"},
      {requirement("tovo", "", "-1"),
       "invalid_exact_evm_client_failed_to_sign_authorization: failed to hash struct: "
       "TransferWithAuthorization.value: integer out of range for uint256"},
      {requirement("tovo", "", mpz_class(mpz_class(1) << 256).get_str()),
       "invalid_exact_evm_client_failed_to_sign_authorization: failed to hash struct: "
       "TransferWithAuthorization.value: integer out of range for uint256"},
      {requirement("tovo", "", "1", {{"name", ""}}),
       "invalid_exact_evm_client_failed_to_sign_authorization: failed to hash domain: EIP712Domain.name: missing"},
      {requirement("tovo", "", "1", {{"version", ""}}),
       "invalid_exact_evm_client_failed_to_sign_authorization: failed to hash domain: EIP712Domain.version: missing"},
  };
  for (const auto& [r, error] : cases) EXPECT_EQ(fail(r), error);

  // PayTo is not validated until the struct is hashed.
  PaymentRequirements badPayTo = requirement("tovo", "", "1");
  badPayTo.PayTo = "merchant";
  EXPECT_EQ(fail(badPayTo),
            "invalid_exact_evm_client_failed_to_sign_authorization: failed to hash struct: "
            "TransferWithAuthorization.to: address is not 40 hex digits");
  // A "name" that is not text is ignored.
  EXPECT_FALSE(pay(requirement("tovo", "", "1", {{"name", 5}, {"version", nullptr}})).is_null());
}

// The amount syntax errors here carry the Permit2 prefix. Asset resolution does not come first, as
// the "USDC" row shows failing on network alone.
TEST_F(ExactEvmSchemeTest, Permit2Errors) {
  auto fake = std::make_shared<FakeSigner>(Bytes(65, 1));
  auto fakeScheme = NewExactEvmScheme(fake);
  const std::pair<PaymentRequirements, std::string> cases[] = {
      {requirement("nope", "USDC", "abc", kPermit2), "unsupported network: nope"},
      {requirement("tovo", "", "abc", kPermit2),
       "invalid_exact_evm_client_failed_to_sign_permit2_authorization: invalid permitted amount: abc"},
      {requirement("tovo", "", "", kPermit2),
       "invalid_exact_evm_client_failed_to_sign_permit2_authorization: invalid permitted amount: "},
      {requirement("tovo", "", "1.5", kPermit2),
       "invalid_exact_evm_client_failed_to_sign_permit2_authorization: invalid permitted amount: 1.5"},
      {requirement("tovo", "", "0x10", kPermit2),
       "invalid_exact_evm_client_failed_to_sign_permit2_authorization: invalid permitted amount: 0x10"},
  };
  for (const auto& [r, error] : cases) {
    auto payload = fakeScheme->CreatePaymentPayload({}, r);
    ASSERT_FALSE(payload);
    EXPECT_EQ(payload.error().Text(), error);
  }
  // Proves every Permit2 validation happens before signing.
  EXPECT_EQ(fake->calls, 0);  // the signer is never reached

  // "-1" passes the syntax check and fails only as a uint256 when hashed.
  EXPECT_EQ(fail(requirement("tovo", kUnknownToken, "-1", kPermit2)),
            "invalid_exact_evm_client_failed_to_sign_permit2_authorization: failed to hash struct: "
            "TokenPermissions.amount: integer out of range for uint256");
  PaymentRequirements badPayTo = requirement("tovo", kUnknownToken, "1", kPermit2);
  badPayTo.PayTo = "merchant";
  EXPECT_EQ(fail(badPayTo),
            "invalid_exact_evm_client_failed_to_sign_permit2_authorization: failed to hash struct: "
            "Witness.to: address is not 40 hex digits");
}

// Only the exact string "permit2" selects Permit2. Other case variants, padded strings,
// non-strings, a missing Extra or an array Extra all route to EIP-3009, and empty signature bytes
// still appear as "0x".
TEST_F(ExactEvmSchemeTest, MethodRoutingAndEmptySignatures) {
  auto fake = std::make_shared<FakeSigner>(Bytes{});
  auto fakeScheme = NewExactEvmScheme(fake);
  const Value eip3009Methods[] = {"eip3009", "", "Permit2", "PERMIT2", " permit2", "permit2 ", 1, true, nullptr,
                                   Value::object(), Value::array()};
  auto payloadOf = [&](Value extra) {
    auto p = fakeScheme->CreatePaymentPayload({}, requirement("tovo", "", "1", std::move(extra)));
    EXPECT_TRUE(p) << p.error().Text();
    return p ? p->Payload : Value();
  };
  for (const Value& method : eip3009Methods) {
    Value p = payloadOf({{"assetTransferMethod", method}});
    EXPECT_TRUE(p.contains("authorization")) << method.dump();
    EXPECT_EQ(p["signature"], "0x") << method.dump();  // present even for empty bytes
  }
  EXPECT_TRUE(payloadOf(nullptr).contains("authorization"));
  EXPECT_TRUE(payloadOf(Value::array({"permit2"})).contains("authorization"));
  Value permit2 = payloadOf(kPermit2);
  EXPECT_TRUE(permit2.contains("permit2Authorization"));
  EXPECT_EQ(permit2["signature"], "0x");
  EXPECT_EQ(permit2["permit2Authorization"]["from"], fake->Address());

  EXPECT_EQ(scheme->Scheme(), "exact");
  // A scheme built without a signer exists, but every attempt to create a payload fails.
  auto noSigner = NewExactEvmScheme(nullptr);
  EXPECT_EQ(noSigner->CreatePaymentPayload({}, requirement("tovo", "", "1")).error().Text(),
            "exact evm scheme has no signer");
}

// Identical requirements must give new nonces, and therefore different signatures, on each call;
// Value() means a null Extra, i.e. EIP-3009.
TEST_F(ExactEvmSchemeTest, FreshNoncesEveryCall) {
  for (const Value& extra : {Value(), kPermit2}) {
    PaymentRequirements r = requirement("tovo", kUnknownToken, "1", extra);
    Value a = pay(r), b = pay(r);
    const char* key = extra.is_null() ? "authorization" : "permit2Authorization";
    EXPECT_NE(a[key]["nonce"], b[key]["nonce"]);
    EXPECT_NE(a["signature"], b["signature"]);
  }
}

// Through the core client, the payload's Accepted echoes the requirements, unlike the bare scheme
// checked in pay().
TEST_F(ExactEvmSchemeTest, ThroughTheCoreClient) {
  auto client = NewruvoClient();
  client->Register(kTovoSepolia, scheme);
  PaymentRequirements r = requirement(kTovoSepolia, "", "1");
  auto payload = client->CreatePaymentPayload({}, r, std::nullopt, Value());
  ASSERT_TRUE(payload) << payload.error().Text();
  EXPECT_EQ(payload->Accepted, r);
  EXPECT_TRUE(payload->Payload.contains("authorization"));
}

}  // namespace
}  // namespace ruvo::evm
