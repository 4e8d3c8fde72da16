#include "ruvo/mechanisms/evm/types.h"

#include "ruvo/mechanisms/evm/constants.h"

namespace ruvo::evm {

namespace {

using Member = std::pair<const char*, nlohmann::json>;

// An object from its members, built in place (no intermediate arrays).
nlohmann::json object(std::initializer_list<std::pair<const char*, const std::string&>> texts,
                      std::vector<Member> nested = {}) {
  nlohmann::json out(nlohmann::json::value_t::object);
  auto& members = out.get_ref<nlohmann::json::object_t&>();
  for (const auto& [key, text] : texts) members.emplace(key, text);
  for (auto& [key, value] : nested) members.emplace(key, std::move(value));
  return out;
}

}  // namespace

nlohmann::json ExactEIP3009Payload::ToMap() const {
  const ExactEIP3009Authorization& a = Authorization;
  std::vector<Member> members;
  members.emplace_back("authorization", object({{"from", a.From},
                                                {"to", a.To},
                                                {"value", a.Value},
                                                {"validAfter", a.ValidAfter},
                                                {"validBefore", a.ValidBefore},
                                                {"nonce", a.Nonce}}));
  if (!Signature.empty()) members.emplace_back("signature", Signature);
  return object({}, std::move(members));
}

nlohmann::json ExactPermit2Payload::ToMap() const {
  const Permit2Authorization& a = Authorization;
  nlohmann::json permitted = object({{"token", a.Permitted.Token}, {"amount", a.Permitted.Amount}});
  nlohmann::json witness =
      object({{"to", a.Witness.To}, {"validAfter", a.Witness.ValidAfter}, {"extra", a.Witness.Extra}});
  nlohmann::json authorization =
      object({{"from", a.From}, {"spender", a.Spender}, {"nonce", a.Nonce}, {"deadline", a.Deadline}},
             {{"permitted", std::move(permitted)}, {"witness", std::move(witness)}});
  return object({{"signature", Signature}}, {{"permit2Authorization", std::move(authorization)}});
}

TypedDataTypes GetPermit2EIP712Types() {
  TypedDataTypes types = Permit2WitnessTypes;
  types.emplace("EIP712Domain", EIP712DomainTypes);
  return types;
}

}  // namespace ruvo::evm
