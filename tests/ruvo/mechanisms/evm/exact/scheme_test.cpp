/*
 * Checks CreatePaymentPayload of the exact EVM scheme on its two paths: EIP-3009 by default and
 * Permit2 when extra.assetTransferMethod is "permit2". The tests pin the payload shape, the
 * validity window measured against UnixNow readings taken around the call, the error texts in the
 * order the checks run, method routing, fresh nonces and use through the core client. Fake signers
 * stand in where the real one cannot: returning empty signatures, counting calls to show that
 * validation fails before signing, and recording which token a signature covers, which is compared
 * with AuthorizedToken.
 */
#include "ruvo/mechanisms/evm/exact/client/scheme.h"

#include <gtest/gtest.h>

#include <set>

#include "ruvo/mechanisms/evm/constants.h"
#include "ruvo/mechanisms/evm/exact/client/permit2.h"
#include "tests/ruvo/mechanisms/evm/exact/scheme_fixture.h"

namespace ruvo::evm {
namespace {

TEST_F(ExactEvmSchemeTest, Eip3009PayloadShapeAndWindow) {
  // Clock readings taken on both sides of the call bound the instant the scheme read.
  int64_t before = UnixNow();
  // "-0" parses as zero and is written as "0".
  Value p = pay(requirement("tovo-sepolia", "", "-0"));
  int64_t after = UnixNow();
  // The payload has exactly two members: the authorization and the signature.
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
  // 66 characters: "0x" plus 64 hex digits, which is 32 bytes.
  EXPECT_EQ(a["nonce"].get<std::string>().size(), 66u);
  std::string signature = p["signature"];
  // 132 characters: "0x" plus 130 hex digits, which is a 65-byte signature.
  EXPECT_EQ(signature.size(), 132u);
  EXPECT_EQ(signature, NormalizeAddress(signature));  // lower-case hex
  mpz_class validAfter(a["validAfter"].get<std::string>()), validBefore(a["validBefore"].get<std::string>());
  // validAfter is 30 s before the reading and validBefore 3600 s after it, so the gap is 30 + 3600
  // = 3630.
  EXPECT_EQ(validBefore - validAfter, 3630);
  EXPECT_GE(validAfter + 30, before);
  EXPECT_LE(validAfter + 30, after);

  PaymentRequirements longer = requirement("tovo-sepolia", "", "1");
  longer.MaxTimeoutSeconds = 99999;  // no effect on this path
  Value q = pay(longer);
  EXPECT_EQ(mpz_class(q["authorization"]["validBefore"].get<std::string>()) -
                mpz_class(q["authorization"]["validAfter"].get<std::string>()),
            3630);
}

TEST_F(ExactEvmSchemeTest, Permit2PayloadShapeAndWindow) {
  // The upper-case asset must come back in lower case, and the amount "007" unchanged.
  PaymentRequirements r = requirement("tovo-sepolia", "0xABCDEF0123456789ABCDEF0123456789ABCDEF01", "007", kPermit2);
  // The name must not reach the payload; only the method is read from extra here.
  r.Extra["name"] = "ignored on this path";
  int64_t before = UnixNow();
  Value p = pay(r);
  int64_t after = UnixNow();
  ASSERT_EQ(p.size(), 2u);
  const Value& a = p["permit2Authorization"];
  EXPECT_EQ(a["from"], signer->Address());
  EXPECT_EQ(a["permitted"], (Value{{"token", "0xabcdef0123456789abcdef0123456789abcdef01"}, {"amount", "007"}}));
  // The spender is always the Permit2 proxy from settings, whatever the requirement holds.
  EXPECT_EQ(a["spender"], vane::settings::kPermit2ProxyAddress);
  EXPECT_EQ(a["witness"]["to"], NormalizeAddress(kPayTo));
  EXPECT_EQ(a["witness"]["extra"], "0x");
  EXPECT_EQ(p["signature"].get<std::string>().size(), 132u);
  mpz_class validAfter(a["witness"]["validAfter"].get<std::string>()), deadline(a["deadline"].get<std::string>());
  // validAfter is 600 s before the reading and the deadline is MaxTimeoutSeconds after it: 600 +
  // 60 = 660.
  EXPECT_EQ(deadline - validAfter, 660);
  EXPECT_GE(validAfter + 600, before);
  EXPECT_LE(validAfter + 600, after);

  // The deadline tracks the timeout even when it is zero, negative or INT64_MAX; the expected
  // value is summed in mpz_class, so the INT64_MAX case needs the exact sum past int64 range.
  for (int64_t timeout : {int64_t{0}, int64_t{-100}, INT64_MAX}) {
    r.MaxTimeoutSeconds = timeout;
    Value q = pay(r);
    mpz_class now = mpz_class(q["permit2Authorization"]["witness"]["validAfter"].get<std::string>()) + 600;
    EXPECT_EQ(mpz_class(q["permit2Authorization"]["deadline"].get<std::string>()), now + timeout) << timeout;
  }
}

// The network is checked first, then the default asset, then the amount text; uint256 range, the
// domain and the payee fail only when the authorization is hashed for signing.
TEST_F(ExactEvmSchemeTest, Eip3009ErrorsInOrder) {
  const std::string noDefault =
      "no default asset configured for network eip155:10; specify an explicit asset address or register a money parser";
  // The first three cases also carry a bad amount, to show that the earlier check wins. "Tovo"
  // fails where "tovo" works, so network names are matched by exact case.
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

  // The payee is not checked before signing; it fails when the struct is hashed.
  PaymentRequirements badPayTo = requirement("tovo", "", "1");
  badPayTo.PayTo = "merchant";
  EXPECT_EQ(fail(badPayTo),
            "invalid_exact_evm_client_failed_to_sign_authorization: failed to hash struct: "
            "TransferWithAuthorization.to: address is not 40 hex digits");
  // A "name" that is not text is ignored.
  EXPECT_FALSE(pay(requirement("tovo", "", "1", {{"name", 5}, {"version", nullptr}})).is_null());
}

// Network and amount text are checked before the Permit2 message is built, so the counting signer
// is never called; uint256 range and the payee fail only during hashing.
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
    // A default-constructed Context works here as well as Background().
    auto payload = fakeScheme->CreatePaymentPayload({}, r);
    ASSERT_FALSE(payload);
    EXPECT_EQ(payload.error().Text(), error);
  }
  EXPECT_EQ(fake->calls, 0);  // the signer is never reached

  // With the real signer a parsable but negative amount gets as far as hashing TokenPermissions.
  EXPECT_EQ(fail(requirement("tovo", kUnknownToken, "-1", kPermit2)),
            "invalid_exact_evm_client_failed_to_sign_permit2_authorization: failed to hash struct: "
            "TokenPermissions.amount: integer out of range for uint256");
  PaymentRequirements badPayTo = requirement("tovo", kUnknownToken, "1", kPermit2);
  badPayTo.PayTo = "merchant";
  EXPECT_EQ(fail(badPayTo),
            "invalid_exact_evm_client_failed_to_sign_permit2_authorization: failed to hash struct: "
            "Witness.to: address is not 40 hex digits");
}

// Every method value other than the exact string "permit2" takes EIP-3009: other cases, padded
// text, non-strings, null, objects, arrays and a missing extra. Empty signature bytes are still
// written as "0x".
TEST_F(ExactEvmSchemeTest, MethodRoutingAndEmptySignatures) {
  auto fake = std::make_shared<FakeSigner>(Bytes{});
  auto fakeScheme = NewExactEvmScheme(fake);
  const Value eip3009Methods[] = {"eip3009", "",   "Permit2", "PERMIT2",       " permit2",    "permit2 ",
                                  1,         true, nullptr,   Value::object(), Value::array()};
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
  // Without a signer the scheme returns an error instead of signing.
  auto noSigner = NewExactEvmScheme(nullptr);
  EXPECT_EQ(noSigner->CreatePaymentPayload({}, requirement("tovo", "", "1")).error().Text(),
            "exact evm scheme has no signer");
}

TEST_F(ExactEvmSchemeTest, FreshNoncesEveryCall) {
  // Run for both paths: a null extra for EIP-3009, kPermit2 for Permit2.
  for (const Value& extra : {Value(), kPermit2}) {
    PaymentRequirements r = requirement("tovo", kUnknownToken, "1", extra);
    Value a = pay(r), b = pay(r);
    const char* key = extra.is_null() ? "authorization" : "permit2Authorization";
    // Every call draws a new nonce, so identical requirements still give different signatures.
    EXPECT_NE(a[key]["nonce"], b[key]["nonce"]);
    EXPECT_NE(a["signature"], b["signature"]);
  }
}

// Accepted, which the scheme leaves empty, is filled by the core client with the requirement it
// was given.
TEST_F(ExactEvmSchemeTest, ThroughTheCoreClient) {
  auto client = NewruvoClient();
  client->Register(kTovoSepolia, scheme);
  PaymentRequirements r = requirement(kTovoSepolia, "", "1");
  auto payload = client->CreatePaymentPayload({}, r, std::nullopt, Value());
  ASSERT_TRUE(payload) << payload.error().Text();
  EXPECT_EQ(payload->Accepted, r);
  EXPECT_TRUE(payload->Payload.contains("authorization"));
}

// Records the token each signature authorizes: the verifying contract of an
// EIP-3009 domain, the permitted token of a Permit2 message.
class TokenRecorder : public FakeSigner {
 public:
  // Signs with 65 zero bytes; the signature value plays no part in this test.
  TokenRecorder() : FakeSigner(Bytes(65)) {}
  vane::Result<Bytes> SignTypedData(const vane::Context& ctx, const TypedDataDomain& domain,
                                    const TypedDataTypes& types, std::string_view primary,
                                    const TypedDataMessage& message) const override {
    // The EIP-3009 primary type keeps the token in the domain, while Permit2 keeps it in
    // message.permitted.token; std::get throws if that member has any other shape.
    token = primary == "TransferWithAuthorization"
                ? domain.VerifyingContract
                : std::get<std::string>(std::get<TypedDataMessage>(message.at("permitted")).at("token"));
    // Delegates so the call is still counted and answered.
    return FakeSigner::SignTypedData(ctx, domain, types, primary, message);
  }
  mutable std::string token;
};

// What the approval shows is the token signed for, whatever the asset text.
TEST(AuthorizedToken, IsTheTokenTheSignatureAuthorizes) {
  const std::string ones(40, '1');
  // Well-formed, unprefixed, "0X"-prefixed, 41-digit, space-padded and zero-width-space addresses,
  // a symbol and an empty string.
  const std::string assets[] = {
      kUnknownToken,     "0x" + ones,           ones,   "0X" + ones, "0x" + ones + "1",
      "0x" + ones + " ", "0x1111\u200B" + ones, "USDC", "",
  };
  auto recorder = std::make_shared<TokenRecorder>();
  auto scheme = NewExactEvmScheme(recorder);
  for (const Value& extra : {Value(), kPermit2}) {
    for (const std::string& asset : assets) {
      SCOPED_TRACE(asset + (extra.is_null() ? " eip3009" : " permit2"));
      const PaymentRequirements r = requirement(kTovoSepolia, asset, "1", extra);
      // Reset before each case, so a token recorded earlier cannot pass for this one.
      recorder->token = "nothing signed";
      const auto token = AuthorizedToken(r);
      ASSERT_TRUE(token) << token.error().Text();
      (void)scheme->CreatePaymentPayload({}, r);  // the fake signer signs any text
      EXPECT_EQ(*token, recorder->token);
    }
  }
  // The EIP-3009 path reads a text that is no address as the network's default token.
  EXPECT_EQ(AuthorizedToken(requirement(kTovoSepolia, "0X" + ones, "1")).value(),
            vane::settings::kAssetAddressTovoSepolia);
  // On the Permit2 path the same text is kept as the token, with its prefix lower-cased.
  EXPECT_EQ(AuthorizedToken(requirement(kTovoSepolia, "0X" + ones, "1", kPermit2)).value(), "0x" + ones);
  // No token to name, and so nothing signed: a network without a default token.
  const PaymentRequirements none = requirement("eip155:10", "USDC", "1");
  // "USDC" on a chain with no default cannot be resolved, so both calls fail.
  EXPECT_FALSE(AuthorizedToken(none));
  EXPECT_FALSE(scheme->CreatePaymentPayload({}, none));
}

}  // namespace
}  // namespace ruvo::evm
