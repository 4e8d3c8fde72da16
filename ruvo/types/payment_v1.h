// Wire records of the earlier protocol version. Declared with their JSON keys;
// no operation of the system builds or reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ruvo/types/payment.h"
#include "vane/json/value.h"

namespace ruvo {

// The unparsed JSON text of one value; absent when not given.
using RawJson = std::optional<std::string>;

struct PaymentRequirementsV1 {
  std::string Scheme;             // "scheme"
  std::string Network;            // "network"
  std::string MaxAmountRequired;  // "maxAmountRequired"
  std::string Resource;           // "resource"
  std::string Description;        // "description", omitted when empty
  std::string MimeType;           // "mimeType", omitted when empty
  std::string PayTo;              // "payTo"
  int64_t MaxTimeoutSeconds = 0;  // "maxTimeoutSeconds"
  std::string Asset;              // "asset"
  RawJson OutputSchema;           // "outputSchema", omitted when absent
  RawJson Extra;                  // "extra", omitted when absent

  // PaymentRequirementsView operations.
  const std::string& GetAmount() const { return MaxAmountRequired; }
  const std::string& GetAsset() const { return Asset; }
  // The raw "extra" read as an object; null when absent or not an object.
  vane::json::Value GetExtra() const;
  int64_t GetMaxTimeoutSeconds() const { return MaxTimeoutSeconds; }
  const std::string& GetNetwork() const { return Network; }
  const std::string& GetPayTo() const { return PayTo; }
  const std::string& GetScheme() const { return Scheme; }

  bool operator==(const PaymentRequirementsV1&) const = default;
};

struct PaymentPayloadV1 {
  int64_t RuvoVersion = 0;    // "ruvoVersion"
  std::string Scheme;         // "scheme"
  std::string Network;        // "network"
  vane::json::Value Payload;  // "payload"

  // PaymentPayloadView operations.
  const std::string& GetNetwork() const { return Network; }
  const vane::json::Value& GetPayload() const { return Payload; }
  const std::string& GetScheme() const { return Scheme; }
  int64_t GetVersion() const { return RuvoVersion; }

  bool operator==(const PaymentPayloadV1&) const = default;
};

std::string ToJson(const PaymentRequirementsV1& r);
std::string ToJson(const PaymentPayloadV1& r);
vane::Result<PaymentRequirementsV1> ParsePaymentRequirementsV1(std::string_view json);
vane::Result<PaymentPayloadV1> ParsePaymentPayloadV1(std::string_view json);

}  // namespace ruvo
