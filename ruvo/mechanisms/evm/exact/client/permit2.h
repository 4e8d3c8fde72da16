// The Permit2 path of the exact scheme: a PermitWitnessTransferFrom for the
// Permit2 contract, signed as EIP-712 typed data.
#pragma once

#include "ruvo/mechanisms/evm/types.h"
#include "ruvo/types/payment.h"
#include "vane/base/context.h"
#include "vane/base/error.h"

namespace ruvo::evm {

// Builds and signs a Permit2 authorization for `requirements` (Network, Asset,
// Amount, PayTo, MaxTimeoutSeconds) and returns RuvoVersion 2 with the payload
// object {"signature", "permit2Authorization"}; the caller fills in the rest.
// Valid from now - 600 s to now + MaxTimeoutSeconds. Token and recipient are
// normalised; the amount is kept as received and signed as its integer.
// Errors: GetEvmChainId's and CreatePermit2Nonce's unchanged, else
// "invalid_exact_evm_client_failed_to_sign_permit2_authorization: <cause>"
// (a bad amount: "invalid permitted amount: <amount>"; the signer's error).
vane::Result<PaymentPayload> CreatePermit2Payload(const vane::Context& ctx, const ClientEvmSigner& signer,
                                                  const PaymentRequirements& requirements);

}  // namespace ruvo::evm
