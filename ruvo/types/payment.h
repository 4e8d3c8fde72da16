// Wire records of the current protocol version and their JSON forms.
// Free-form objects are vane::json::Value values; null means absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vane/base/error.h"
#include "vane/json/value.h"

namespace ruvo {

// A free-form JSON object (text keys, any JSON values); null when absent.

inline constexpr int64_t ProtocolVersion = 2;
inline constexpr int64_t ProtocolVersionV1 = 1;

struct ResourceInfo {
  std::string URL;          // "url"
  std::string Description;  // "description", omitted when empty
  std::string MimeType;     // "mimeType", omitted when empty
  bool operator==(const ResourceInfo&) const = default;
};

// One accepted way to pay.
struct PaymentRequirements {
  std::string Scheme;             // "scheme"
  std::string Network;            // "network"
  std::string Asset;              // "asset"
  std::string Amount;             // "amount": decimal text in the asset's smallest units
  std::string PayTo;              // "payTo"
  int64_t MaxTimeoutSeconds = 0;  // "maxTimeoutSeconds"
  vane::json::Value Extra;        // "extra", omitted when absent or empty

  // PaymentRequirementsView operations.
  const std::string& GetAmount() const { return Amount; }
  const std::string& GetAsset() const { return Asset; }
  const vane::json::Value& GetExtra() const { return Extra; }
  int64_t GetMaxTimeoutSeconds() const { return MaxTimeoutSeconds; }
  const std::string& GetNetwork() const { return Network; }
  const std::string& GetPayTo() const { return PayTo; }
  const std::string& GetScheme() const { return Scheme; }

  bool operator==(const PaymentRequirements&) const = default;
};

// A server's payment demand.
struct PaymentRequired {
  int64_t RuvoVersion = 0;                   // "ruvoVersion"
  std::string Error;                         // "error", omitted when empty
  std::optional<ResourceInfo> Resource;      // "resource", omitted when absent
  std::vector<PaymentRequirements> Accepts;  // "accepts"
  vane::json::Value Extensions;              // "extensions", omitted when absent or empty
  bool operator==(const PaymentRequired&) const = default;
};

// A signed payment.
struct PaymentPayload {
  int64_t RuvoVersion = 0;               // "ruvoVersion"
  vane::json::Value Payload;             // "payload": the scheme's own object
  PaymentRequirements Accepted;          // "accepted"
  std::optional<ResourceInfo> Resource;  // "resource", omitted when absent
  vane::json::Value Extensions;          // "extensions", omitted when absent or empty

  // PaymentPayloadView operations.
  const std::string& GetNetwork() const { return Accepted.Network; }
  const vane::json::Value& GetPayload() const { return Payload; }
  const std::string& GetScheme() const { return Accepted.Scheme; }
  int64_t GetVersion() const { return RuvoVersion; }

  bool operator==(const PaymentPayload&) const = default;
};

// JSON text of each record, by the wire rules (declaration order, omission
// rules, free-form objects with sorted keys and shortest number text).
std::string ToJson(const ResourceInfo& r);
std::string ToJson(const PaymentRequirements& r);
std::string ToJson(const PaymentRequired& r);
std::string ToJson(const PaymentPayload& r);
// The same, as a JSON value with members in wire order, for embedding in a
// larger message; vane::json::AppendOrdered writes it back byte for byte.
vane::json::OrderedValue ToJsonValue(const PaymentPayload& r);

// Reading from JSON text. Keys match exactly first, then ignoring letter case;
// unknown keys are ignored; null keeps the empty value; a member of the wrong
// JSON kind fails the read.
vane::Result<PaymentRequirements> ParsePaymentRequirements(std::string_view json);
vane::Result<PaymentRequired> ParsePaymentRequired(std::string_view json);
vane::Result<PaymentPayload> ParsePaymentPayload(std::string_view json);
vane::Result<ResourceInfo> ParseResourceInfo(std::string_view json);

// Reading from an already parsed JSON value, with the same rules, within as
// much memory again as the value holds and 4 MiB.
vane::Result<PaymentRequired> ReadPaymentRequired(const vane::json::Value& value);
// The same from a value the caller is done with, taken apart as it is read
// (its strings and free-form objects move into the record) and left null:
// the value and the record together stay within what the value held and 4 MiB.
vane::Result<PaymentRequired> TakePaymentRequired(vane::json::Value&& value);

}  // namespace ruvo
