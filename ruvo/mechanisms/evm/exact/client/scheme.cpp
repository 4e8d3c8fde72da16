/*
 * Chooses, per requirement, between the Permit2 path and the EIP-3009 path; both read the
 * requirement's "extra" object through extraText. The EIP-3009 path resolves the chain id and
 * token, parses the amount, and draws a nonce and a validity window. It then signs
 * TransferWithAuthorization under the token's own domain, whose name and version "extra" may
 * override. The scheme keeps only its shared signer.
 */
#include "ruvo/mechanisms/evm/exact/client/scheme.h"

#include <chrono>

#include "ruvo/mechanisms/evm/constants.h"
#include "ruvo/mechanisms/evm/exact/client/permit2.h"
#include "ruvo/mechanisms/evm/utils.h"
#include "vane/json/value.h"

namespace ruvo::evm {
namespace {

// The text under `key` of the requirement's "extra", when there is one.
const std::string* extraText(const vane::json::Value& extra, const char* key) {
  if (!extra.is_object()) return nullptr;
  auto it = extra.find(key);
  // The pointer points into the requirement's JSON, so it is valid only while that requirement
  // lives; a present value that is not a string counts as absent.
  return it != extra.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Whether the requirement asks for the Permit2 path: "extra"."assetTransferMethod"
// is exactly "permit2"; anything else takes the EIP-3009 path.
bool usesPermit2(const PaymentRequirements& requirements) {
  const std::string* method = extraText(requirements.Extra, "assetTransferMethod");
  return method != nullptr && *method == AssetTransferMethodPermit2;
}

}  // namespace

vane::Result<std::string> AuthorizedToken(const PaymentRequirements& requirements) {
  // Uses the same test as CreatePaymentPayload, so it names the token that path's signature
  // covers.
  if (usesPermit2(requirements)) return NormalizeAddress(requirements.Asset);
  VANE_TRY(auto asset, GetAssetInfo(requirements.Network, requirements.Asset));
  return std::move(asset.Address);
}

ExactEvmScheme::ExactEvmScheme(std::shared_ptr<ClientEvmSigner> s) : signer(std::move(s)) {}

std::shared_ptr<ExactEvmScheme> NewExactEvmScheme(std::shared_ptr<ClientEvmSigner> signer) {
  return std::make_shared<ExactEvmScheme>(std::move(signer));
}

std::string ExactEvmScheme::Scheme() const { return "exact"; }

vane::Result<PaymentPayload> ExactEvmScheme::CreatePaymentPayload(const vane::Context& ctx,
                                                                  const PaymentRequirements& requirements) {
  // The constructor accepts a null signer; it is refused only here, before either path
  // dereferences it.
  if (!signer) return vane::Fail("exact evm scheme has no signer");
  if (usesPermit2(requirements)) return CreatePermit2Payload(ctx, *signer, requirements);
  return createEIP3009Payload(ctx, requirements);
}

vane::Result<PaymentPayload> ExactEvmScheme::createEIP3009Payload(const vane::Context& ctx,
                                                                  const PaymentRequirements& requirements) const {
  VANE_TRY(const auto chainID, GetEvmChainId(requirements.Network));
  VANE_TRY(const auto asset, GetAssetInfo(requirements.Network, requirements.Asset));
  // The amount is signed and sent as the parsed integer's own decimal text, not the received text
  // as on the Permit2 path.
  auto amount = ParseDecimalInteger(requirements.Amount);
  if (!amount) return vane::Fail("invalid_exact_evm_client_amount: " + requirements.Amount);
  VANE_TRY(auto nonce, CreateNonce());
  // The window's bounds become decimal text below and are parsed back into integers when signing.
  ValidityWindow window = CreateValidityWindow(std::chrono::seconds(DefaultValidityPeriod));

  // Example: for an address that is not the network's default token, GetAssetInfo gives "Unknown
  // Token" and "1"; a requirement with extra {"name": "USDC", "version": "2"} signs under those
  // values instead.
  std::string tokenName = asset.Name, tokenVersion = asset.Version;
  if (const std::string* name = extraText(requirements.Extra, "name")) tokenName = *name;
  if (const std::string* version = extraText(requirements.Extra, "version")) tokenVersion = *version;

  // PayTo goes in as received here, while the Permit2 path normalizes its recipient.
  ExactEIP3009Authorization authorization{
      signer->Address(),           requirements.PayTo,           amount->get_str(),
      window.ValidAfter.get_str(), window.ValidBefore.get_str(), std::move(nonce),
  };
  auto signature = signAuthorization(ctx, authorization, chainID, asset.Address, tokenName, tokenVersion);
  if (!signature) return vane::Wrap("invalid_exact_evm_client_failed_to_sign_authorization", signature.error());

  ExactEIP3009Payload payload{BytesToHex(*signature), std::move(authorization)};
  PaymentPayload out;
  out.RuvoVersion = ProtocolVersion;
  out.Payload = std::move(payload).ToMap();
  return out;
}

vane::Result<Bytes> ExactEvmScheme::signAuthorization(const vane::Context& ctx,
                                                      const ExactEIP3009Authorization& authorization,
                                                      const mpz_class& chainID, const std::string& verifyingContract,
                                                      const std::string& tokenName,
                                                      const std::string& tokenVersion) const {
  // Unlike the Permit2 domain, this one carries a version, matching EIP3009DomainTypes, which
  // EIP3009Types already holds as "EIP712Domain".
  TypedDataDomain domain{tokenName, tokenVersion, chainID, verifyingContract};

  auto value = ParseDecimalInteger(authorization.Value);
  if (!value) return vane::Fail("invalid authorization value: " + authorization.Value);
  auto validAfter = ParseDecimalInteger(authorization.ValidAfter);
  if (!validAfter) return vane::Fail("invalid validAfter: " + authorization.ValidAfter);
  auto validBefore = ParseDecimalInteger(authorization.ValidBefore);
  if (!validBefore) return vane::Fail("invalid validBefore: " + authorization.ValidBefore);
  // The nonce text is decoded into bytes for the bytes32 member, and a decode failure is wrapped
  // with its cause.
  auto nonce = HexToBytes(authorization.Nonce);
  if (!nonce) return vane::Wrap("invalid nonce", nonce.error());

  TypedDataMessage message;  // emplace: an initializer list would copy every value
  message.emplace("from", authorization.From);
  message.emplace("to", authorization.To);
  message.emplace("value", std::move(*value));
  message.emplace("validAfter", std::move(*validAfter));
  message.emplace("validBefore", std::move(*validBefore));
  message.emplace("nonce", std::move(*nonce));
  return signer->SignTypedData(ctx, domain, EIP3009Types, "TransferWithAuthorization", message);
}

}  // namespace ruvo::evm
