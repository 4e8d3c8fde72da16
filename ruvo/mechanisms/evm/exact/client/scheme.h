// The client side of the "exact" payment scheme on EVM networks: it answers a
// requirement with an EIP-3009 TransferWithAuthorization (the default) or a
// Permit2 PermitWitnessTransferFrom, signed by the scheme's signer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gmpxx.h>

#include "ruvo/client.h"
#include "ruvo/mechanisms/evm/types.h"
#include "vane/base/context.h"
#include "vane/base/error.h"

namespace ruvo::evm {

class ExactEvmScheme final : public SchemeNetworkClient {
 public:
  // Keeps `signer` for every payment; the scheme holds no other state.
  explicit ExactEvmScheme(std::shared_ptr<ClientEvmSigner> signer);

  // Always "exact".
  std::string Scheme() const override;

  // "extra"."assetTransferMethod" == "permit2" (exactly) takes the Permit2 path
  // (CreatePermit2Payload, its result unchanged); anything else the EIP-3009
  // path, whose errors in order are: GetEvmChainId's, GetAssetInfo's,
  // "invalid_exact_evm_client_amount: <amount>", CreateNonce's and
  // "invalid_exact_evm_client_failed_to_sign_authorization: <cause>".
  // Sets RuvoVersion 2 and Payload; the core client fills in the rest.
  // Fails with "exact evm scheme has no signer" when built without one.
  vane::Result<PaymentPayload> CreatePaymentPayload(const vane::Context& ctx,
                                                    const PaymentRequirements& requirements) override;

 private:
  vane::Result<PaymentPayload> createEIP3009Payload(const vane::Context& ctx,
                                                    const PaymentRequirements& requirements) const;
  vane::Result<Bytes> signAuthorization(const vane::Context& ctx, const ExactEIP3009Authorization& authorization,
                                        const mpz_class& chainID, const std::string& verifyingContract,
                                        const std::string& tokenName, const std::string& tokenVersion) const;

  std::shared_ptr<ClientEvmSigner> signer;
};

// The token contract whose transfer the scheme's signature authorizes for
// `requirements`: the asset normalised on the Permit2 path, and on the
// EIP-3009 path the address GetAssetInfo gives, which for an asset text that
// is no address (a symbol such as "USDC") is the network's default token.
// Fails as GetAssetInfo does, when the EIP-3009 path has no token to sign for.
vane::Result<std::string> AuthorizedToken(const PaymentRequirements& requirements);

// A new scheme over `signer`. Never fails.
std::shared_ptr<ExactEvmScheme> NewExactEvmScheme(std::shared_ptr<ClientEvmSigner> signer);

}  // namespace ruvo::evm
