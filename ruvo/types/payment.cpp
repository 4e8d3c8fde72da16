/*
 * Gives each current-version wire record a JSON writer and a reader, then exposes them as ToJson,
 * Parse, Read and Take functions. The writers append to one output string in a fixed member order.
 * The readers are templates over the JSON source type J: each matched key is mapped to a field by
 * its index in kKeys, and the budget carried by the Tag is passed into nested records, lists and
 * free-form objects so one limit covers the whole record.
 */
#include "ruvo/types/payment.h"

#include <array>

#include "ruvo/types/record_io.h"
#include "vane/json/wire.h"

namespace ruvo {
namespace detail {

void Write(std::string& out, const ResourceInfo& r) {
  vane::json::ObjectWriter(out)
      .Text("url", r.URL)
      .TextOmitEmpty("description", r.Description)
      .TextOmitEmpty("mimeType", r.MimeType);
}

// Only extra may be left out; the six other members are written even when empty or zero.
void Write(std::string& out, const PaymentRequirements& r) {
  vane::json::ObjectWriter(out)
      .Text("scheme", r.Scheme)
      .Text("network", r.Network)
      .Text("asset", r.Asset)
      .Text("amount", r.Amount)
      .Text("payTo", r.PayTo)
      .Int("maxTimeoutSeconds", r.MaxTimeoutSeconds)
      .FreeOmitEmpty("extra", r.Extra);
}

void Write(std::string& out, const PaymentRequired& r) {
  vane::json::ObjectWriter w(out);
  w.Int("ruvoVersion", r.RuvoVersion).TextOmitEmpty("error", r.Error);
  // Record writes the callback's text as the member's value, so nested records reuse their own
  // Write.
  if (r.Resource) w.Record("resource", [&](std::string& o) { Write(o, *r.Resource); });
  // accepts is always written: an empty list gives "[]", and a comma goes before each element
  // after the first.
  w.Record("accepts", [&](std::string& o) {
    o.push_back('[');
    for (size_t i = 0; i < r.Accepts.size(); ++i) {
      if (i) o.push_back(',');
      Write(o, r.Accepts[i]);
    }
    o.push_back(']');
  });
  w.FreeOmitEmpty("extensions", r.Extensions);
}

void Write(std::string& out, const PaymentPayload& r) {
  vane::json::ObjectWriter w(out);
  // payload is written even when null, unlike extensions.
  w.Int("ruvoVersion", r.RuvoVersion).Free("payload", r.Payload);
  w.Record("accepted", [&](std::string& o) { Write(o, r.Accepted); });
  if (r.Resource) w.Record("resource", [&](std::string& o) { Write(o, *r.Resource); });
  w.FreeOmitEmpty("extensions", r.Extensions);
}

template <class J>
vane::Result<ResourceInfo> Read(J& v, Tag<ResourceInfo>) {
  static constexpr std::array<std::string_view, 3> kKeys{"url", "description", "mimeType"};
  ResourceInfo r;
  auto status = vane::json::ReadObject(v, kKeys, [&](size_t i, J& m) -> vane::Status {
    std::string* const fields[] = {&r.URL, &r.Description, &r.MimeType};
    return AssignText(*fields[i], m, kKeys[i]);
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return r;
}

// Indices 0 to 4 are the text members, which is why the table below has five entries and the
// default branch only sees those.
template <class J>
vane::Result<PaymentRequirements> Read(J& v, Tag<PaymentRequirements> t) {
  static constexpr std::array<std::string_view, 7> kKeys{"scheme", "network",           "asset", "amount",
                                                         "payTo",  "maxTimeoutSeconds", "extra"};
  PaymentRequirements r;
  auto status = vane::json::ReadObject(v, kKeys, [&](size_t i, J& m) -> vane::Status {
    switch (i) {
      case 5: return AssignInt(r.MaxTimeoutSeconds, m, kKeys[i]);
      case 6: return AssignFreeOmitEmpty(r.Extra, m, kKeys[i], t.budget);
      default: {
        std::string* const fields[] = {&r.Scheme, &r.Network, &r.Asset, &r.Amount, &r.PayTo};
        return AssignText(*fields[i], m, kKeys[i]);
      }
    }
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return r;
}

// The default branch takes every index past 3, which with five keys is only extensions.
template <class J>
vane::Result<PaymentRequired> Read(J& v, Tag<PaymentRequired> t) {
  static constexpr std::array<std::string_view, 5> kKeys{"ruvoVersion", "error", "resource", "accepts", "extensions"};
  PaymentRequired r;
  auto status = vane::json::ReadObject(v, kKeys, [&](size_t i, J& m) -> vane::Status {
    switch (i) {
      case 0: return AssignInt(r.RuvoVersion, m, kKeys[i]);
      case 1: return AssignText(r.Error, m, kKeys[i]);
      case 2: return AssignRecord(r.Resource, m, kKeys[i], t.budget);
      case 3: return AssignList(r.Accepts, m, kKeys[i], t.budget);
      default: return AssignFreeOmitEmpty(r.Extensions, m, kKeys[i], t.budget);
    }
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return r;
}

template <class J>
vane::Result<PaymentPayload> Read(J& v, Tag<PaymentPayload> t) {
  static constexpr std::array<std::string_view, 5> kKeys{"ruvoVersion", "payload", "accepted", "resource",
                                                         "extensions"};
  PaymentPayload r;
  auto status = vane::json::ReadObject(v, kKeys, [&](size_t i, J& m) -> vane::Status {
    switch (i) {
      case 0: return AssignInt(r.RuvoVersion, m, kKeys[i]);
      // The shared budget is passed on so this free-form object counts against the same limit as
      // the rest of the record.
      case 1: return AssignFree(r.Payload, m, kKeys[i], t.budget);
      case 2: return AssignRecord(r.Accepted, m, kKeys[i], t.budget);
      case 3: return AssignRecord(r.Resource, m, kKeys[i], t.budget);
      default: return AssignFreeOmitEmpty(r.Extensions, m, kKeys[i], t.budget);
    }
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return r;
}

}  // namespace detail

std::string ToJson(const ResourceInfo& r) {
  std::string out;
  detail::Write(out, r);
  return out;
}
std::string ToJson(const PaymentRequirements& r) {
  std::string out;
  detail::Write(out, r);
  return out;
}
std::string ToJson(const PaymentRequired& r) {
  std::string out;
  detail::Write(out, r);
  return out;
}
std::string ToJson(const PaymentPayload& r) {
  std::string out;
  detail::Write(out, r);
  return out;
}

// Going through the text means the value's members come out in the writer's order.
vane::json::OrderedValue ToJsonValue(const PaymentPayload& r) {
  // The text is JSON this library wrote, so it always parses back.
  return vane::json::OrderedValue::parse(ToJson(r));
}

vane::Result<PaymentRequirements> ParsePaymentRequirements(std::string_view json) {
  return detail::ParseText<PaymentRequirements>(json);
}
vane::Result<PaymentRequired> ParsePaymentRequired(std::string_view json) {
  return detail::ParseText<PaymentRequired>(json);
}
vane::Result<PaymentPayload> ParsePaymentPayload(std::string_view json) {
  return detail::ParseText<PaymentPayload>(json);
}
vane::Result<ResourceInfo> ParseResourceInfo(std::string_view json) { return detail::ParseText<ResourceInfo>(json); }

// The const value is only read, so the record's data is built alongside it.
vane::Result<PaymentRequired> ReadPaymentRequired(const vane::json::Value& value) {
  return detail::ReadTree<PaymentRequired>(value);
}

vane::Result<PaymentRequired> TakePaymentRequired(vane::json::Value&& value) {
  // A named non-const reference, so ReadTree works on the caller's value itself and can move its
  // parts into the record.
  vane::json::Value& owned = value;
  auto read = detail::ReadTree<PaymentRequired>(owned);
  // Released only after the read, once the record has taken what it needs, leaving the value null.
  vane::json::Release(owned);
  return read;
}

}  // namespace ruvo
