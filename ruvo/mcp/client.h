// The payment-aware MCP tool call: a tool call that meets a payment demand runs
// the hooks and the approval callback, has the core client build the payment
// for the demand's first accepted way to pay, and repeats the call once with the
// payment in the request's "_meta"["ruvo/payment"].
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ruvo/client.h"
#include "ruvo/mcp/caller.h"
#include "ruvo/mcp/types.h"
#include "vane/base/context.h"
#include "vane/base/error.h"
#include "vane/json/value.h"

namespace ruvo {

class RuvoMCPClient {
 public:
  // Each setter replaces the hook of its kind; an empty function removes it.
  // Set hooks before the first call: the client holds no lock.
  RuvoMCPClient& OnPaymentRequired(PaymentRequiredHook hook);
  RuvoMCPClient& OnBeforePayment(BeforePaymentHook hook);
  RuvoMCPClient& OnAfterPayment(AfterPaymentHook hook);

  // The caller and the payment client given at construction.
  const std::shared_ptr<MCPCaller>& Client() const { return caller; }
  const std::shared_ptr<ruvoClient>& PaymentClient() const { return paymentClient; }

  // Calls the tool `name` with `args` (an object, or absent). An error result
  // that carries a demand is paid for at most once and the call repeated with
  // the payment; the answer to that repetition comes back as it is, with
  // PaymentMade true. Fails with "tool call failed: ...", "payment required hook
  // error: ...", "payment requested hook error: ...", "before payment hook
  // error: ...", "failed to create payment: ...", "paid tool call failed: ...",
  // or a PaymentRequiredError (not wrapped) when the payment is refused. `ctx`
  // goes to both tool calls and to the payment's creation.
  vane::Result<MCPToolCallResult> CallTool(const vane::Context& ctx, std::string name,
                                           std::optional<vane::json::Value> args = std::nullopt) const;

 private:
  friend std::shared_ptr<RuvoMCPClient> NewRuvoMCPClient(std::shared_ptr<MCPCaller> caller,
                                                         std::shared_ptr<ruvoClient> paymentClient, Options options);
  RuvoMCPClient(std::shared_ptr<MCPCaller> session, std::shared_ptr<ruvoClient> payments, Options settings);

  // The paid repetition: the same call with `payload` in "_meta"["ruvo/payment"].
  vane::Result<MCPToolCallResult> callToolWithPayload(const vane::Context& ctx, std::string name,
                                                      std::optional<vane::json::Value> args,
                                                      const PaymentPayload& payload) const;

  std::shared_ptr<MCPCaller> caller;
  std::shared_ptr<ruvoClient> paymentClient;
  Options options;
  PaymentRequiredHook onPaymentReq;
  BeforePaymentHook onBeforePay;
  AfterPaymentHook onAfterPay;
};

// A client over `caller` and `paymentClient`, both shared and never closed,
// with `options` as given (an absent AutoPayment reads as true) and no hooks.
// Both pointers must be non-null.
std::shared_ptr<RuvoMCPClient> NewRuvoMCPClient(std::shared_ptr<MCPCaller> caller,
                                                std::shared_ptr<ruvoClient> paymentClient, Options options = {});

}  // namespace ruvo
