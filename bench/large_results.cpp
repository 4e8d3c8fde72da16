/*
 * Builds the in-memory tool results that the result benchmarks read, all from one payment option
 * that is serialized once. DemandJson repeats that option until the text nears the requested size,
 * and the Demand* builders place that text in error results, either as a text item or as
 * structured content. PaidAnswer pads a text item and attaches a receipt under "_meta".
 * QueuedCaller returns queued results in the order they were queued. NewPaymentClient registers
 * the exact scheme on the option's network, so a client built with it can pay the demands made
 * here.
 */
#include "bench/large_results.h"

#include "ruvo/mechanisms/evm/exact/client/scheme.h"
#include "ruvo/signers/evm/client.h"
#include "vane/json/value.h"

namespace bench {
namespace {

// Shared by kWayToPay and the Register call in NewPaymentClient, so a payment client looks up its
// scheme under the network each demand names.
constexpr const char* kNetwork = "eip155:68101";

const vane::json::Value kWayToPay = {
    {"scheme", "exact"},
    {"network", kNetwork},
    {"asset", "0x3c9d2e8f1a4b6c0d7e5f9a2b8c1d3e6f0a4b7c92"},
    {"amount", "10000"},
    {"payTo", "0x5a1f3e7b9c2d4e6f8a0b1c3d5e7f9a2b4c6d8e0f"},
    {"maxTimeoutSeconds", 60},
    {"extra", {{"name", "USDC"}, {"version", "2"}}},
};

}  // namespace

std::string DemandJson(size_t bytes, bool accepts) {
  const std::string way = kWayToPay.dump();
  std::string out =
      R"({"ruvoVersion":2,"error":"Payment required to use get_weather",)"
      R"("resource":{"url":"mcp://tool/get_weather","description":"The get_weather tool","mimeType":"text/plain"},)";
  out += accepts ? R"("accepts":[)" : R"("offers":[)";
  // Reserving up front keeps the loop's appends from reallocating at the 1 MB and 10 MB sizes the
  // benchmarks ask for.
  out.reserve(bytes + way.size() + 2);
  // There is always at least one option, so a `bytes` smaller than the header plus one option
  // still yields a longer, valid demand.
  out += way;
  while (out.size() + way.size() + 2 <= bytes) out.append(",").append(way);
  out += "]}";
  return out;
}

ruvo::CallToolResult DemandInText(size_t bytes) {
  ruvo::CallToolResult result;
  result.IsError = true;
  // The second argument defaults to true, so the list sits under "accepts" and this text is a
  // demand.
  result.Content.push_back({"text", DemandJson(bytes), nullptr});
  return result;
}

ruvo::CallToolResult DemandAfterLargeText(size_t bytes) {
  ruvo::CallToolResult result;
  result.IsError = true;
  result.Content.push_back({"text", DemandJson(bytes, false), nullptr});
  // The large item comes first, so a reader must check it and move past it before it finds the
  // 1024-byte demand in the second item.
  result.Content.push_back({"text", DemandJson(1024), nullptr});
  return result;
}

ruvo::CallToolResult DemandInStructuredContent(size_t bytes) {
  ruvo::CallToolResult result;
  result.IsError = true;
  result.Content.push_back({"text", "Payment required to use get_weather", nullptr});
  // The demand is parsed into a JSON value here, so structured content holds an object rather than
  // text.
  result.StructuredContent = vane::json::Value::parse(DemandJson(bytes));
  return result;
}

ruvo::CallToolResult PaidAnswer(size_t bytes) {
  ruvo::CallToolResult result;
  // `bytes` counts only this padding; the receipt in Meta comes on top of it.
  result.Content.push_back({"text", std::string(bytes, 'x'), nullptr});
  result.Meta =
      vane::json::Value{{"ruvo/payment-response",
                         {{"success", true},
                          {"transaction", "0x76bfadafe5116ea72266a0ad017d35e69b24ab34c15cecadf488315da0792fcc"},
                          {"network", "eip155:68101"},
                          {"payer", "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266"}}}};
  return result;
}

vane::Result<ruvo::CallToolResult> QueuedCaller::CallTool(const vane::Context&, const ruvo::CallToolParams&) {
  // With an empty queue the call fails rather than blocking, so each call needs one Answer queued
  // ahead of it.
  if (queue_.empty()) return vane::Fail("no answer queued");
  ruvo::CallToolResult next = std::move(queue_.front());
  queue_.pop_front();
  return next;
}

std::shared_ptr<ruvo::ruvoClient> NewPaymentClient() {
  auto signer =
      ruvo::evm::NewClientSignerFromPrivateKey("ac034d73c4336f31b131912e0cae383cb29339e0898d84b14b75a5d3b34f9cc7");
  auto client = ruvo::NewruvoClient();
  client->Register(kNetwork, ruvo::evm::NewExactEvmScheme(*signer));
  return client;
}

}  // namespace bench
