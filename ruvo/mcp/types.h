// Records of the payment-aware MCP tool call: the results handed to callers and
// hooks, the settings, the hook types and the payment-refused error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruvo/mcp/caller.h"
#include "ruvo/types.h"
#include "ruvo/types/payment.h"
#include "vane/base/error.h"
#include "vane/json/value.h"

namespace ruvo {

// One text item of a tool result.
struct MCPContentItem {
  std::string Type;  // always "text"
  std::string Text;  // the item's text, unchanged
  bool operator==(const MCPContentItem&) const = default;
};

// What RuvoMCPClient::CallTool returns.
struct MCPToolCallResult {
  std::vector<MCPContentItem> Content;            // the result's text items in order; empty, never absent, when none
  bool IsError = false;                           // the result's error flag
  std::optional<SettleResponse> PaymentResponse;  // the receipt from "_meta"["ruvo/payment-response"]
  bool PaymentMade = false;                       // true when this answers the paid repetition
};

// A tool result as the after-payment hook sees it.
struct MCPToolResult {
  std::vector<MCPContentItem> Content;  // as MCPToolCallResult::Content
  bool IsError = false;
  std::optional<vane::json::Value> Meta;               // the result's "_meta" when it holds an entry; else absent
  std::optional<vane::json::Value> StructuredContent;  // the structured content when it is an object; else absent
};

// What the payment-required hook, the approval callback and the before-payment hook receive.
struct PaymentRequiredContext {
  std::string ToolName;
  std::optional<vane::json::Value> Arguments;  // the argument object given to CallTool, absent when none was given
  ruvo::PaymentRequired PaymentRequired;       // a copy of the demand
};

// What the payment-required hook may return. Abort wins over Payment.
struct PaymentRequiredHookResult {
  std::optional<PaymentPayload> Payment;  // a ready payment to send instead of building one
  bool Abort = false;                     // refuse the payment
};

// What the after-payment hook receives.
struct AfterPaymentContext {
  std::string ToolName;
  ruvo::PaymentPayload PaymentPayload;                 // the payment that was sent
  MCPToolResult Result;                                // the paid call's result
  std::optional<ruvo::SettleResponse> SettleResponse;  // the receipt; always present when the hook runs
};

// Runs first on every demand: may abort, supply a payment, or (no result) let the call go on.
using PaymentRequiredHook =
    std::function<vane::Result<std::optional<PaymentRequiredHookResult>>(const PaymentRequiredContext&)>;
// Runs after approval, before the payment is built; an error stops the call.
using BeforePaymentHook = std::function<vane::Status(const PaymentRequiredContext&)>;
// Runs after a paid call that brought a receipt; its error is ignored.
using AfterPaymentHook = std::function<vane::Status(const AfterPaymentContext&)>;
struct Options {
  std::optional<bool> AutoPayment;  // absent means true; read at each call
  // The approval callback: true approves, false denies, an error ends the call;
  // empty counts as approval.
  std::function<vane::Result<bool>(const PaymentRequiredContext&)> OnPaymentRequested;
};

inline constexpr int MCP_PAYMENT_REQUIRED_CODE = 402;

// The detail of the error that ends a call whose payment was refused; find it
// with error.Find<PaymentRequiredError>(). The error's text is Message alone.
struct PaymentRequiredError : vane::ErrorDetail {
  int Code = MCP_PAYMENT_REQUIRED_CODE;
  std::string Message;                    // "Payment required" or "Payment denied by user"
  ruvo::PaymentRequired PaymentRequired;  // the demand found in the result

  PaymentRequiredError(std::string message, ruvo::PaymentRequired demand)
      : Message(std::move(message)), PaymentRequired(std::move(demand)) {}
  const std::string& Error() const { return Message; }
};

// A vane::Error whose text is `message` and whose detail is a PaymentRequiredError.
vane::Error NewPaymentRequiredError(std::string message, ruvo::PaymentRequired demand);

// Reading the payment protocol's data out of a tool result. Nothing here fails:
// whatever cannot be read counts as absent. Internal to the MCP client.
namespace detail {

// The demand of an error result: the structured content when it is an object
// with "accepts" and a numeric "ruvoVersion" of at least 1 (and then alone,
// even when it fails to decode); else the first text item whose whole text is
// such an object and decodes.
std::optional<PaymentRequired> extractPaymentRequired(const CallToolResult& result);
// The same, taking the structured content over when it holds the demand (it
// is left absent): the client's way, since it reads nothing else of it.
std::optional<PaymentRequired> takePaymentRequired(CallToolResult& result);
// The demand in one text item: the whole text (JSON blanks around allowed) is
// one object holding "accepts" and "ruvoVersion" that decodes as a PaymentRequired.
std::optional<PaymentRequired> tryParsePaymentRequired(std::string_view text);
// `object` decoded as a PaymentRequired exactly as if it had been written out
// as JSON text and read back.
std::optional<PaymentRequired> unmarshalPaymentRequired(const vane::json::Value& object);
// The receipt under "_meta"["ruvo/payment-response"]; null reads as an empty receipt.
std::optional<SettleResponse> extractPaymentResponseFromSDK(const CallToolResult& result);
// The caller's record: text items, error flag, receipt and `paymentMade`.
MCPToolCallResult buildMCPToolCallResultFromSDK(CallToolResult result, bool paymentMade);
// The after-payment hook's record.
MCPToolResult callToolResultToMCPToolResult(CallToolResult result);

}  // namespace detail
}  // namespace ruvo
