/*
 * Turns the exact scheme's payload records into JSON objects and assembles the Permit2 type map.
 * Each ToMap has a copying lvalue form that delegates to the rvalue form, which moves every text
 * into a Members builder. The builders nest: each inner object is taken before it is added to the
 * outer one.
 */
#include "ruvo/mechanisms/evm/types.h"

#include "ruvo/mechanisms/evm/constants.h"

namespace ruvo::evm {

namespace {

// An object built from members given in ascending key order (the order in
// which the object keeps them), each moved in at the end without a search.
class Members {
 public:
  Members& Add(const char* key, vane::json::Value value) {
    // The hint at the end lets each in-order key go in without a search; every caller below adds
    // keys alphabetically, for example "validAfter" before "validBefore" before "value".
    members_.emplace_hint(members_.end(), key, std::move(value));
    return *this;
  }
  vane::json::Value Take() { return vane::json::Value(std::move(members_)); }

 private:
  vane::json::Value::object_t members_;
};

}  // namespace

// Copies the whole record once, then reuses the moving form, so both forms produce the same
// object.
vane::json::Value ExactEIP3009Payload::ToMap() const& { return ExactEIP3009Payload(*this).ToMap(); }

vane::json::Value ExactEIP3009Payload::ToMap() && {
  ExactEIP3009Authorization& a = Authorization;
  Members out;
  out.Add("authorization", Members()
                               .Add("from", std::move(a.From))
                               .Add("nonce", std::move(a.Nonce))
                               .Add("to", std::move(a.To))
                               .Add("validAfter", std::move(a.ValidAfter))
                               .Add("validBefore", std::move(a.ValidBefore))
                               .Add("value", std::move(a.Value))
                               .Take());
  // An empty signature leaves the member out, whereas the Permit2 form always writes it.
  if (!Signature.empty()) out.Add("signature", std::move(Signature));
  return out.Take();
}

vane::json::Value ExactPermit2Payload::ToMap() const& { return ExactPermit2Payload(*this).ToMap(); }

vane::json::Value ExactPermit2Payload::ToMap() && {
  Permit2Authorization& a = Authorization;
  return Members()
      .Add("permit2Authorization", Members()
                                       .Add("deadline", std::move(a.Deadline))
                                       .Add("from", std::move(a.From))
                                       .Add("nonce", std::move(a.Nonce))
                                       .Add("permitted", Members()
                                                             .Add("amount", std::move(a.Permitted.Amount))
                                                             .Add("token", std::move(a.Permitted.Token))
                                                             .Take())
                                       .Add("spender", std::move(a.Spender))
                                       .Add("witness", Members()
                                                           .Add("extra", std::move(a.Witness.Extra))
                                                           .Add("to", std::move(a.Witness.To))
                                                           .Add("validAfter", std::move(a.Witness.ValidAfter))
                                                           .Take())
                                       .Take())
      .Add("signature", std::move(Signature))
      .Take();
}

TypedDataTypes GetPermit2EIP712Types() {
  TypedDataTypes types = Permit2WitnessTypes;
  // emplace would leave an existing entry in place; Permit2WitnessTypes has no "EIP712Domain", so
  // the domain type is always added.
  types.emplace("EIP712Domain", EIP712DomainTypes);
  return types;
}

}  // namespace ruvo::evm
