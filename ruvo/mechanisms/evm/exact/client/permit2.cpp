/*
 * Builds a Permit2 authorization from a payment requirement, signs it as PermitWitnessTransferFrom
 * typed data under the "Permit2" domain, and wraps the signature and authorization into a payload.
 * The authorization is held as text. signPermit2Authorization parses each numeric text back into
 * an integer and decodes the witness extra into bytes. A malformed amount from the requirement is
 * therefore first caught at signing time and reported under the signing error.
 */
#include "ruvo/mechanisms/evm/exact/client/permit2.h"

#include "ruvo/mechanisms/evm/constants.h"
#include "ruvo/mechanisms/evm/utils.h"

namespace ruvo::evm {
namespace {

// Every authorization starts from this one: only the spender and the empty extra are set.
const Permit2Authorization& defaultAuthorization() {
  // A function-local static is built once, even when first calls run concurrently, and each
  // payment copies it rather than changing it.
  static const Permit2Authorization authorization = [] {
    Permit2Authorization a;
    a.Spender = std::string(Permit2ProxyAddress);
    a.Witness.Extra = "0x";
    return a;
  }();
  return authorization;
}

vane::Result<Bytes> signPermit2Authorization(const vane::Context& ctx, const ClientEvmSigner& signer,
                                             const Permit2Authorization& authorization, const mpz_class& chainID) {
  // The empty version leaves the domain without a version member, matching EIP712DomainTypes.
  TypedDataDomain domain{"Permit2", "", chainID, std::string(Permit2Address)};
  // The map is only read by the signer, so one map serves every call.
  static const TypedDataTypes types = GetPermit2EIP712Types();

  auto amount = ParseDecimalInteger(authorization.Permitted.Amount);
  if (!amount) return vane::Fail("invalid permitted amount: " + authorization.Permitted.Amount);
  auto nonce = ParseDecimalInteger(authorization.Nonce);
  if (!nonce) return vane::Fail("invalid nonce: " + authorization.Nonce);
  auto deadline = ParseDecimalInteger(authorization.Deadline);
  if (!deadline) return vane::Fail("invalid deadline: " + authorization.Deadline);
  auto validAfter = ParseDecimalInteger(authorization.Witness.ValidAfter);
  if (!validAfter) return vane::Fail("invalid validAfter: " + authorization.Witness.ValidAfter);
  auto extra = HexToBytes(authorization.Witness.Extra);
  if (!extra) return vane::Wrap("invalid witness extra", extra.error());

  // Built with emplace: an initializer list would copy every value, nested maps included.
  TypedDataMessage permitted, witness, message;
  permitted.emplace("token", authorization.Permitted.Token);
  permitted.emplace("amount", std::move(*amount));
  witness.emplace("to", authorization.Witness.To);
  witness.emplace("validAfter", std::move(*validAfter));
  witness.emplace("extra", std::move(*extra));
  message.emplace("permitted", std::move(permitted));
  message.emplace("spender", authorization.Spender);
  message.emplace("nonce", std::move(*nonce));
  message.emplace("deadline", std::move(*deadline));
  message.emplace("witness", std::move(witness));
  return signer.SignTypedData(ctx, domain, types, "PermitWitnessTransferFrom", message);
}

}  // namespace

vane::Result<PaymentPayload> CreatePermit2Payload(const vane::Context& ctx, const ClientEvmSigner& signer,
                                                  const PaymentRequirements& requirements) {
  VANE_TRY(const auto chainID, GetEvmChainId(requirements.Network));
  VANE_TRY(auto nonce, CreatePermit2Nonce());

  // Example: now 1000 and MaxTimeoutSeconds 300 give Deadline "1300" and ValidAfter "400".
  const mpz_class now(static_cast<long>(UnixNow()));  // one reading for both times
  Permit2Authorization authorization = defaultAuthorization();
  authorization.From = signer.Address();
  authorization.Permitted = {NormalizeAddress(requirements.Asset), requirements.Amount};
  authorization.Nonce = std::move(nonce);
  // Exact arithmetic: a MaxTimeoutSeconds near the 64-bit limit cannot wrap around.
  authorization.Deadline = mpz_class(now + static_cast<long>(requirements.MaxTimeoutSeconds)).get_str();
  authorization.Witness.To = NormalizeAddress(requirements.PayTo);
  authorization.Witness.ValidAfter = mpz_class(now - 600).get_str();

  auto signature = signPermit2Authorization(ctx, signer, authorization, chainID);
  // Any failure inside signing, including a bad amount or extra, is wrapped under this one code;
  // the chain id and nonce errors above return unwrapped.
  if (!signature) return vane::Wrap("invalid_exact_evm_client_failed_to_sign_permit2_authorization", signature.error());

  ExactPermit2Payload payload{BytesToHex(*signature), std::move(authorization)};
  PaymentPayload out;
  out.RuvoVersion = ProtocolVersion;
  // The rvalue ToMap moves the authorization's texts into the JSON object instead of copying them.
  out.Payload = std::move(payload).ToMap();
  return out;
}

}  // namespace ruvo::evm
