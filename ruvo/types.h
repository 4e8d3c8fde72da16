// Network identifiers, the settlement receipt and the read-only views that let
// selection treat both protocol versions alike.
#pragma once

#include <compare>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ruvo/types/payment.h"
#include "ruvo/types/payment_v1.h"
#include "vane/base/error.h"
#include "vane/json/value.h"

namespace ruvo {

// A network identifier ("eip155:" and a decimal chain id) or a pattern that
// ends in ":*". Compared as exact text.
class Network {
 public:
  Network() = default;
  Network(std::string text) : text_(std::move(text)) {}  // NOLINT: implicit from text
  Network(const char* text) : text_(text) {}             // NOLINT
  Network(std::string_view text) : text_(text) {}        // NOLINT

  const std::string& str() const noexcept { return text_; }
  operator const std::string&() const noexcept { return text_; }  // NOLINT

  // True when this network and `pattern` are the same text, or either one is a
  // pattern ending in ":*" whose prefix (up to and with the colon) begins the other.
  bool Match(std::string_view pattern) const;

  auto operator<=>(const Network&) const = default;
  bool operator==(const Network&) const = default;

 private:
  std::string text_;
};

// The server's settlement receipt.
struct SettleResponse {
  bool Success = false;      // "success"
  std::string ErrorReason;   // "errorReason", omitted when empty
  std::string ErrorMessage;  // "errorMessage", omitted when empty
  std::string Payer;         // "payer", omitted when empty
  std::string Transaction;   // "transaction"
  ruvo::Network Network;     // "network"
  bool operator==(const SettleResponse&) const = default;
};

std::string ToJson(const SettleResponse& r);
vane::Result<SettleResponse> ParseSettleResponse(std::string_view json);
vane::Result<SettleResponse> ReadSettleResponse(const vane::json::Value& value);

// Read-only view of a requirement of either version. It refers to the record
// and must not outlive it.
class PaymentRequirementsView {
 public:
  PaymentRequirementsView(const PaymentRequirements& r) : r_(&r) {}    // NOLINT
  PaymentRequirementsView(const PaymentRequirementsV1& r) : r_(&r) {}  // NOLINT
  std::string GetAmount() const;
  std::string GetAsset() const;
  vane::json::Value GetExtra() const;
  int64_t GetMaxTimeoutSeconds() const;
  std::string GetNetwork() const;
  std::string GetPayTo() const;
  std::string GetScheme() const;

 private:
  std::variant<const PaymentRequirements*, const PaymentRequirementsV1*> r_;
};

// Read-only view of a payment of either version; it must not outlive the record.
class PaymentPayloadView {
 public:
  PaymentPayloadView(const PaymentPayload& p) : p_(&p) {}    // NOLINT
  PaymentPayloadView(const PaymentPayloadV1& p) : p_(&p) {}  // NOLINT
  std::string GetNetwork() const;
  vane::json::Value GetPayload() const;
  std::string GetScheme() const;
  int64_t GetVersion() const;

 private:
  std::variant<const PaymentPayload*, const PaymentPayloadV1*> p_;
};

// The first view of the list, or "no payment requirements available".
vane::Result<PaymentRequirementsView> DefaultPaymentSelector(const std::vector<PaymentRequirementsView>& list);

}  // namespace ruvo
