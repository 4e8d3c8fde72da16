#include "ruvo/mechanisms/evm/types.h"

#include "ruvo/mechanisms/evm/constants.h"

namespace ruvo::evm {

nlohmann::json ExactEIP3009Payload::ToMap() const {
  nlohmann::json out = nlohmann::json::object();
  out["authorization"] = {
      {"from", Authorization.From},
      {"to", Authorization.To},
      {"value", Authorization.Value},
      {"validAfter", Authorization.ValidAfter},
      {"validBefore", Authorization.ValidBefore},
      {"nonce", Authorization.Nonce},
  };
  if (!Signature.empty()) out["signature"] = Signature;
  return out;
}

nlohmann::json ExactPermit2Payload::ToMap() const {
  const Permit2Authorization& a = Authorization;
  return {
      {"signature", Signature},
      {"permit2Authorization",
       {
           {"from", a.From},
           {"permitted", {{"token", a.Permitted.Token}, {"amount", a.Permitted.Amount}}},
           {"spender", a.Spender},
           {"nonce", a.Nonce},
           {"deadline", a.Deadline},
           {"witness", {{"to", a.Witness.To}, {"validAfter", a.Witness.ValidAfter}, {"extra", a.Witness.Extra}}},
       }},
  };
}

TypedDataTypes GetPermit2EIP712Types() {
  TypedDataTypes types = Permit2WitnessTypes;
  types.emplace("EIP712Domain", EIP712DomainTypes);
  return types;
}

}  // namespace ruvo::evm
