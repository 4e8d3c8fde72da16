/*
 * Runs a tool call that may pay once. The first call's error result is searched for a demand, the
 * hooks and the approval callback decide whether to pay, the core client builds the payment for
 * the first accepted requirement, and callToolWithPayload repeats the call with it. The hooks are
 * plain members, set by the chaining setters and read with no lock. A payment supplied by the
 * payment-required hook skips the auto-payment check, the approval callback and the before-payment
 * hook.
 */
#include "ruvo/mcp/client.h"

#include <utility>

namespace ruvo {

using detail::buildMCPToolCallResultFromSDK;
using detail::callToolResultToMCPToolResult;
using detail::extractPaymentResponseFromSDK;
using detail::takePaymentRequired;

RuvoMCPClient::RuvoMCPClient(std::shared_ptr<MCPCaller> session, std::shared_ptr<ruvoClient> payments, Options settings)
    : caller(std::move(session)), paymentClient(std::move(payments)), options(std::move(settings)) {}

std::shared_ptr<RuvoMCPClient> NewRuvoMCPClient(std::shared_ptr<MCPCaller> caller,
                                                std::shared_ptr<ruvoClient> paymentClient, Options options) {
  return std::shared_ptr<RuvoMCPClient>(
      new RuvoMCPClient(std::move(caller), std::move(paymentClient), std::move(options)));
}

RuvoMCPClient& RuvoMCPClient::OnPaymentRequired(PaymentRequiredHook hook) {
  onPaymentReq = std::move(hook);
  return *this;
}

RuvoMCPClient& RuvoMCPClient::OnBeforePayment(BeforePaymentHook hook) {
  onBeforePay = std::move(hook);
  return *this;
}

RuvoMCPClient& RuvoMCPClient::OnAfterPayment(AfterPaymentHook hook) {
  onAfterPay = std::move(hook);
  return *this;
}

vane::Result<MCPToolCallResult> RuvoMCPClient::CallTool(const vane::Context& ctx, std::string name,
                                                        std::optional<vane::json::Value> args) const {
  CallToolParams params{std::move(name), std::move(args), std::nullopt};
  std::optional<PaymentRequired> demand;
  {  // The unpaid answer is let go once its demand is read: it may be large.
    auto result = caller->CallTool(ctx, params);
    if (!result) return vane::Wrap("tool call failed", std::move(result.error()));
    // A successful result is never searched for a demand; it comes back with PaymentMade false.
    if (!result->IsError) return buildMCPToolCallResultFromSDK(std::move(*result), false);
    demand = takePaymentRequired(*result);  // the structured content is not needed after
    // With no demand, or a demand with no accepted requirement, the error result goes back unpaid,
    // since front() below needs at least one entry.
    if (!demand || demand->Accepts.empty()) return buildMCPToolCallResultFromSDK(std::move(*result), false);
  }

  const bool autoPayment = options.AutoPayment.value_or(true);
  // The demand is moved out of its optional; `required` refers into the context, which outlives
  // every use below.
  const PaymentRequiredContext context{params.Name, params.Arguments, *std::move(demand)};
  const PaymentRequired& required = context.PaymentRequired;

  std::optional<PaymentPayload> payload;
  if (onPaymentReq) {
    auto hook = onPaymentReq(context);
    if (!hook) return vane::Wrap("payment required hook error", std::move(hook.error()));
    // Abort is checked before Payment, so an aborting hook's payment is ignored; a hook that
    // returns no result lets the call go on.
    if (*hook && (*hook)->Abort) return vane::Fail(NewPaymentRequiredError("Payment required", required));
    if (*hook && (*hook)->Payment) payload = std::move((*hook)->Payment);
  }

  if (!payload) {
    // AutoPayment false refuses here unless the hook supplied a payment.
    if (!autoPayment) return vane::Fail(NewPaymentRequiredError("Payment required", required));
    if (options.OnPaymentRequested) {
      auto approved = options.OnPaymentRequested(context);
      if (!approved) return vane::Wrap("payment requested hook error", std::move(approved.error()));
      if (!*approved) return vane::Fail(NewPaymentRequiredError("Payment denied by user", required));
    }
    if (onBeforePay) {
      if (auto ready = onBeforePay(context); !ready) {
        return vane::Wrap("before payment hook error", std::move(ready.error()));
      }
    }
    // Only the first accepted way to pay is ever offered.
    auto created =
        paymentClient->CreatePaymentPayload(ctx, required.Accepts.front(), required.Resource, required.Extensions);
    if (!created) return vane::Wrap("failed to create payment", std::move(created.error()));
    payload = *std::move(created);
  }

  // The name and arguments are moved only here, after the context's copies of them have been used.
  return callToolWithPayload(ctx, std::move(params.Name), std::move(params.Arguments), *payload);
}

vane::Result<MCPToolCallResult> RuvoMCPClient::callToolWithPayload(const vane::Context& ctx, std::string name,
                                                                   std::optional<vane::json::Value> args,
                                                                   const PaymentPayload& payload) const {
  vane::json::OrderedValue meta = vane::json::OrderedValue::object();
  // The payment is sent as JSON under the request's "_meta" key "ruvo/payment".
  meta["ruvo/payment"] = ToJsonValue(payload);
  const CallToolParams params{std::move(name), std::move(args), std::move(meta)};

  auto result = caller->CallTool(ctx, params);
  if (!result) return vane::Wrap("paid tool call failed", std::move(result.error()));

  // The answer to the paid repetition is never searched for a new demand:
  // a call pays at most once.
  if (onAfterPay) {
    // Without a receipt, or without the after-payment hook, the result is built by the helper
    // below, which reads the receipt itself.
    if (auto receipt = extractPaymentResponseFromSDK(*result)) {
      // The hook sees the answer by reference; its text items then go to the
      // caller, so a large answer is never copied.
      AfterPaymentContext after{params.Name, payload, callToolResultToMCPToolResult(std::move(*result)),
                                std::move(receipt)};
      (void)onAfterPay(after);  // its error is dropped: the payment has been made
      MCPToolCallResult out;
      out.Content = std::move(after.Result.Content);
      out.IsError = after.Result.IsError;
      // The receipt is always present here, since the hook runs only when one was found.
      out.PaymentResponse = std::move(after.SettleResponse);
      out.PaymentMade = true;
      return out;
    }
  }
  return buildMCPToolCallResultFromSDK(std::move(*result), true);
}

}  // namespace ruvo
