/*
 * Matches network identifiers against patterns, writes and reads the settlement receipt through
 * the shared record I/O, and forwards each view getter to whichever version's record the view
 * points at.
 */
#include "ruvo/types.h"

#include <array>

#include "ruvo/types/record_io.h"
#include "vane/json/wire.h"

namespace ruvo {

bool Network::Match(std::string_view pattern) const {
  const std::string_view self = text_;
  if (self == pattern) return true;
  // Only the "*" is dropped and the colon kept: "eip155:8453" against "eip155:*" tests the prefix
  // "eip155:" and matches, while "eip1550:1" does not.
  if (pattern.ends_with(":*")) return self.starts_with(pattern.substr(0, pattern.size() - 1));
  // The same test with the roles swapped, so a pattern held in a Network also matches a plain
  // identifier.
  if (self.ends_with(":*")) return pattern.starts_with(self.substr(0, self.size() - 1));
  return false;
}

namespace detail {

// The call order here is the wire order; success, transaction and network are written even when
// false or empty.
void Write(std::string& out, const SettleResponse& r) {
  vane::json::ObjectWriter(out)
      .Bool("success", r.Success)
      .TextOmitEmpty("errorReason", r.ErrorReason)
      .TextOmitEmpty("errorMessage", r.ErrorMessage)
      .TextOmitEmpty("payer", r.Payer)
      .Text("transaction", r.Transaction)
      .Text("network", r.Network.str());
}

template <class J>
vane::Result<SettleResponse> Read(J& v, Tag<SettleResponse>) {
  static constexpr std::array<std::string_view, 6> kKeys{"success", "errorReason", "errorMessage",
                                                         "payer",   "transaction", "network"};
  SettleResponse r;
  std::string network;
  // The callback gets the index of the matched key in kKeys, so kKeys and the field table below
  // must stay in the same order.
  auto status = vane::json::ReadObject(v, kKeys, [&](size_t i, J& m) -> vane::Status {
    if (i == 0) return AssignBool(r.Success, m, kKeys[i]);
    // Slot 0 is the boolean handled just above, so its null entry is never dereferenced.
    std::string* const fields[] = {nullptr, &r.ErrorReason, &r.ErrorMessage, &r.Payer, &r.Transaction, &network};
    return AssignText(*fields[i], m, kKeys[i]);
  });
  if (!status) return std::unexpected(std::move(status.error()));
  // The network text is wrapped only after every member has been read.
  r.Network = Network(std::move(network));
  return r;
}

}  // namespace detail

std::string ToJson(const SettleResponse& r) {
  std::string out;
  detail::Write(out, r);
  return out;
}

vane::Result<SettleResponse> ParseSettleResponse(std::string_view json) {
  return detail::ParseText<SettleResponse>(json);
}

vane::Result<SettleResponse> ReadSettleResponse(const vane::json::Value& value) {
  return detail::ReadTree<SettleResponse>(value);
}

// Views: the V1 requirement's amount is its "maxAmountRequired".
std::string PaymentRequirementsView::GetAmount() const {
  // std::visit calls the same getter on whichever record pointer the view holds.
  return std::visit([](auto* r) { return r->GetAmount(); }, r_);
}
std::string PaymentRequirementsView::GetAsset() const {
  return std::visit([](auto* r) { return r->GetAsset(); }, r_);
}
vane::json::Value PaymentRequirementsView::GetExtra() const {
  // Wrapping each result in a Value gives both alternatives one return type.
  return std::visit([](auto* r) { return vane::json::Value(r->GetExtra()); }, r_);
}
int64_t PaymentRequirementsView::GetMaxTimeoutSeconds() const {
  return std::visit([](auto* r) { return r->GetMaxTimeoutSeconds(); }, r_);
}
std::string PaymentRequirementsView::GetNetwork() const {
  return std::visit([](auto* r) { return r->GetNetwork(); }, r_);
}
std::string PaymentRequirementsView::GetPayTo() const {
  return std::visit([](auto* r) { return r->GetPayTo(); }, r_);
}
std::string PaymentRequirementsView::GetScheme() const {
  return std::visit([](auto* r) { return r->GetScheme(); }, r_);
}

std::string PaymentPayloadView::GetNetwork() const {
  return std::visit([](auto* p) { return p->GetNetwork(); }, p_);
}
vane::json::Value PaymentPayloadView::GetPayload() const {
  return std::visit([](auto* p) { return p->GetPayload(); }, p_);
}
std::string PaymentPayloadView::GetScheme() const {
  return std::visit([](auto* p) { return p->GetScheme(); }, p_);
}
int64_t PaymentPayloadView::GetVersion() const {
  return std::visit([](auto* p) { return p->GetVersion(); }, p_);
}

// The result refers to the same record as the first view in the list.
vane::Result<PaymentRequirementsView> DefaultPaymentSelector(const std::vector<PaymentRequirementsView>& list) {
  if (list.empty()) return vane::Fail("no payment requirements available");
  return list.front();
}

}  // namespace ruvo
