// What the exact scheme tests share: a real signer, requirements and a fake signer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "ruvo/mechanisms/evm/exact/client/scheme.h"
#include "ruvo/signers/evm/client.h"
#include "vane/json/value.h"
#include "vane/settings.h"

namespace ruvo::evm {
namespace {

using Value = vane::json::Value;

// Private key the fixture's real signer is built from; tests compare recovered payers with that
// signer's Address() rather than with a written-out address.
constexpr std::string_view kKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
// Networks in "eip155:<chain id>" form; other tests also pass bare names such as "tovo-sepolia",
// which the scheme resolves to the same chain ids.
const std::string kTovo = std::string("eip155:") + vane::settings::kChainIdTovo;
const std::string kTovoSepolia = std::string("eip155:") + vane::settings::kChainIdTovoSepolia;
// Payee that requirement() puts on every demand; the Permit2 tests expect its lower-case form in
// the witness.
const std::string kPayTo = "0x209693Bc6afc0C5328bA36FaF03C514EF312287C";
// Mixed-case token with no default entry; where it is signed for, the tests expect
// NormalizeAddress of it (lower case, with 0x).
const std::string kUnknownToken = "0x7B2e4d6f8A1C3E5b7d9f0A2c4e6B8D1F3A5C7E90";

// Counts calls and answers with fixed bytes; for paths the real signer cannot reach.
class FakeSigner : public ClientEvmSigner {
 public:
  explicit FakeSigner(Bytes answer) : answer_(std::move(answer)) {}
  // Fixed address, so the Permit2 payload's "from" can be checked against it.
  std::string Address() const override { return "0x00000000000000000000000000000000000000F0"; }
  vane::Result<Bytes> SignTypedData(const vane::Context&, const TypedDataDomain&, const TypedDataTypes&,
                                    std::string_view, const TypedDataMessage&) const override {
    // The counter is atomic and mutable because SignTypedData is const; Permit2Errors expects it
    // to stay 0 when validation fails before signing.
    ++calls;
    // Returns the same bytes whatever is signed; empty bytes come out as the signature "0x".
    return answer_;
  }
  mutable std::atomic<int> calls{0};

 private:
  Bytes answer_;
};

// Every field but network, asset, amount and extra is fixed here; a null extra takes the EIP-3009
// path.
inline PaymentRequirements requirement(std::string network, std::string asset, std::string amount,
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
// Only this exact lower-case method value selects Permit2 (see MethodRoutingAndEmptySignatures).
const Value kPermit2 = {{"assetTransferMethod", "permit2"}};

class ExactEvmSchemeTest : public ::testing::Test {
 protected:
  std::shared_ptr<ClientEvmSigner> signer = NewClientSignerFromPrivateKey(kKey).value();
  std::shared_ptr<ExactEvmScheme> scheme = NewExactEvmScheme(signer);

  // Besides the payload, checks that the scheme fills only RuvoVersion 2 and Payload; Accepted
  // stays default until the core client sets it. Returns null on failure, so callers can ASSERT on
  // it.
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
  // Returns the error text, or an empty string if the call succeeded, so comparing the text also
  // reports an unexpected success.
  std::string fail(const PaymentRequirements& r) {
    auto payload = scheme->CreatePaymentPayload(vane::Context::Background(), r);
    EXPECT_FALSE(payload) << r.Network << " " << r.Amount;
    return payload ? std::string() : payload.error().Text();
  }
};

}  // namespace
}  // namespace ruvo::evm
