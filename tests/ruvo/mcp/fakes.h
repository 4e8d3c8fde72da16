// Test doubles for the payment-aware MCP tool call: a scripted MCP session that
// records every request, a payment scheme that records what it is asked, and
// builders for tool results.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "ruvo/client.h"
#include "ruvo/mcp/caller.h"
#include "vane/base/context.h"
#include "vane/base/error.h"
#include "vane/json/value.h"

namespace ruvo::fakes {

using Value = vane::json::Value;

// Answers each tool call with the next scripted result and records the request.
class ScriptedCaller : public MCPCaller {
 public:
  std::deque<vane::Result<CallToolResult>> answers;
  std::vector<CallToolParams> requests;
  std::vector<vane::Context> contexts;

  vane::Result<CallToolResult> CallTool(const vane::Context& ctx, const CallToolParams& params) override {
    requests.push_back(params);
    contexts.push_back(ctx);
    if (answers.empty()) return vane::Fail("unscripted tool call");
    auto next = std::move(answers.front());
    answers.pop_front();
    return next;
  }
};

// A scheme that answers with a fixed payload (or error) and records its calls.
class RecordingScheme : public SchemeNetworkClient {
 public:
  std::vector<PaymentRequirements> asked;
  std::vector<vane::Context> contexts;
  std::optional<vane::Error> failure;
  std::function<void()> on_create;  // runs at each call, to record the order of events

  vane::Result<PaymentPayload> CreatePaymentPayload(const vane::Context& ctx,
                                                    const PaymentRequirements& requirements) override {
    asked.push_back(requirements);
    contexts.push_back(ctx);
    if (on_create) on_create();
    if (failure) return vane::Fail(*failure);
    PaymentPayload partial;
    partial.RuvoVersion = ProtocolVersion;
    partial.Payload = Value{{"signature", "0x" + std::string(130, 'a')}, {"authorization", {{"value", "10000"}}}};
    return partial;
  }
  std::string Scheme() const override { return "exact"; }
};

inline ContentItem Text(std::string text) { return ContentItem{"text", std::move(text), nullptr}; }
inline ContentItem Image() {
  return ContentItem{"image", "", Value{{"type", "image"}, {"data", "aGVsbG8="}, {"mimeType", "image/png"}}};
}

// One accepted way to pay on `network`, told apart from others by `payTo`.
inline Value Requirement(std::string network, std::string payTo) {
  return Value{{"scheme", "exact"},
               {"network", std::move(network)},
               {"asset", "0x7B2e4d6f8A1C3E5b7d9f0A2c4e6B8D1F3A5C7E90"},
               {"amount", "10000"},
               {"payTo", std::move(payTo)},
               {"maxTimeoutSeconds", 60},
               {"extra", {{"name", "USDC"}, {"version", "2"}}}};
}

// A demand object with the given accepted entries.
inline Value Demand(Value accepts, Value version = 2) {
  return Value{{"ruvoVersion", std::move(version)},
               {"error", "payment required"},
               {"resource", {{"url", "mcp://tool/get_weather"}, {"description", "weather"}}},
               {"accepts", std::move(accepts)},
               {"extensions", {{"trace", {{"id", "t-1"}}}}}};
}

// An error result carrying `demand` in a text item.
inline CallToolResult DemandResult(const Value& demand) {
  CallToolResult r;
  r.IsError = true;
  r.Content.push_back(Text(demand.dump()));
  return r;
}

// A successful result with one text item and, when given, a receipt in "_meta".
inline CallToolResult Answer(std::string text, std::optional<Value> receipt = std::nullopt) {
  CallToolResult r;
  r.Content.push_back(Text(std::move(text)));
  if (receipt) r.Meta = Value{{"ruvo/payment-response", std::move(*receipt)}};
  return r;
}

inline Value Receipt(std::string tx) {
  return Value{{"success", true}, {"transaction", std::move(tx)}, {"network", "eip155:68101"}};
}

}  // namespace ruvo::fakes
