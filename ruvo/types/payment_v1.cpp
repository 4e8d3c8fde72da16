/*
 * Converts the earlier protocol's payment requirements and payment payload between records and
 * JSON text. The writers emit members in key-table order and leave out an empty description, an
 * empty mime type and absent raw members. The readers parse the text within a memory budget scaled
 * to its size, then pass each member to a switch keyed by its index in the key table. Requirements
 * take a second pass: outputSchema and extra are copied verbatim from the text afterwards, so they
 * keep their own spelling.
 */
#include "ruvo/types/payment_v1.h"

#include <array>

#include "ruvo/types/record_io.h"
#include "vane/json/wire.h"

namespace ruvo {
namespace {

// Index order matters: the reader's switch and its field array address members by position, so
// index 7 must stay maxTimeoutSeconds and indices 9 and 10 must stay the raw members named by
// kOutputSchema and kExtra.
constexpr std::array<std::string_view, 11> kRequirementsV1Keys{
    "scheme",   "network", "maxAmountRequired", "resource", "description",
    "mimeType", "payTo",   "maxTimeoutSeconds", "asset",    "outputSchema",
    "extra"};
constexpr int kOutputSchema = 9, kExtra = 10;

constexpr std::array<std::string_view, 4> kPayloadV1Keys{"ruvoVersion", "scheme", "network", "payload"};

}  // namespace

vane::json::Value PaymentRequirementsV1::GetExtra() const {
  // Absent text, unparsable text and any JSON that is not an object all give null, so callers
  // handle only one empty case.
  if (!Extra) return nullptr;
  auto value = vane::json::ParseValue(*Extra);
  if (!value || !value->is_object()) return nullptr;
  return vane::json::ToFreeForm(*value);
}

std::string ToJson(const PaymentRequirementsV1& r) {
  std::string out;
  vane::json::ObjectWriter(out)
      .Text("scheme", r.Scheme)
      .Text("network", r.Network)
      .Text("maxAmountRequired", r.MaxAmountRequired)
      .Text("resource", r.Resource)
      .TextOmitEmpty("description", r.Description)
      .TextOmitEmpty("mimeType", r.MimeType)
      .Text("payTo", r.PayTo)
      .Int("maxTimeoutSeconds", r.MaxTimeoutSeconds)
      .Text("asset", r.Asset)
      .RawOmitAbsent("outputSchema", r.OutputSchema)
      .RawOmitAbsent("extra", r.Extra);
  return out;
}

std::string ToJson(const PaymentPayloadV1& r) {
  std::string out;
  vane::json::ObjectWriter(out)
      .Int("ruvoVersion", r.RuvoVersion)
      .Text("scheme", r.Scheme)
      .Text("network", r.Network)
      .Free("payload", r.Payload);
  return out;
}

vane::Result<PaymentRequirementsV1> ParsePaymentRequirementsV1(std::string_view json) {
  vane::json::MemoryBudget budget(vane::json::MemoryLimit(json.size()));
  VANE_TRY(auto doc, vane::json::Parse(json, budget));
  PaymentRequirementsV1 r;
  auto status =
      vane::json::ReadObject(doc, kRequirementsV1Keys, [&](size_t i, vane::json::OrderedValue& m) -> vane::Status {
        switch (i) {
          case 7: return detail::AssignInt(r.MaxTimeoutSeconds, m, kRequirementsV1Keys[i]);
          case kOutputSchema:
          case kExtra: return {};  // raw members are taken from the text below
          default: {
            // Covers indices 0 to 6 and 8. Slot 7 is null because case 7 catches that index before
            // this array is reached.
            std::string* const fields[] = {&r.Scheme,   &r.Network,     &r.MaxAmountRequired,
                                           &r.Resource, &r.Description, &r.MimeType,
                                           &r.PayTo,    nullptr,        &r.Asset};
            return detail::AssignText(*fields[i], m, kRequirementsV1Keys[i]);
          }
        }
      });
  if (!status) return std::unexpected(std::move(status.error()));
  // Raw members keep the value's own text; the last match in document order wins.
  for (const auto& [key, raw] : vane::json::RawMembers(json)) {
    const int index = vane::json::MatchKey(kRequirementsV1Keys, key);
    // A literal null leaves the member absent, so "extra": null reads back the same as having no
    // extra at all, which matches what the writer leaves out.
    if ((index != kOutputSchema && index != kExtra) || raw == "null") continue;
    (index == kOutputSchema ? r.OutputSchema : r.Extra) = std::string(raw);
  }
  return r;
}

vane::Result<PaymentPayloadV1> ParsePaymentPayloadV1(std::string_view json) {
  vane::json::MemoryBudget budget(vane::json::MemoryLimit(json.size()));
  VANE_TRY(auto doc, vane::json::Parse(json, budget));
  PaymentPayloadV1 r;
  auto status = vane::json::ReadObject(doc, kPayloadV1Keys, [&](size_t i, vane::json::OrderedValue& m) -> vane::Status {
    switch (i) {
      case 0: return detail::AssignInt(r.RuvoVersion, m, kPayloadV1Keys[i]);
      case 1: return detail::AssignText(r.Scheme, m, kPayloadV1Keys[i]);
      case 2: return detail::AssignText(r.Network, m, kPayloadV1Keys[i]);
      default: return detail::AssignFree(r.Payload, m, kPayloadV1Keys[i], budget);
    }
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return r;
}

}  // namespace ruvo
