// Tool results of a given size, built in memory, for the benchmarks of reading
// demands and receipts out of large results.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "ruvo/client.h"
#include "ruvo/mcp/caller.h"

namespace bench {

// A demand as the paid-tool server writes it, with as many ways to pay as it
// takes to reach `bytes` of JSON text. With `accepts` false the list is filed
// under another key, so the text is a JSON object of the same shape that is
// no demand.
std::string DemandJson(size_t bytes, bool accepts = true);

// An error result whose only text item is the demand, DemandJson(bytes).
ruvo::CallToolResult DemandInText(size_t bytes);
// An error result with a JSON text item of `bytes` that is no demand, then a
// small demand as a second text item: a large result that carries a demand.
ruvo::CallToolResult DemandAfterLargeText(size_t bytes);
// An error result whose structured content is the demand, beside a short text item.
ruvo::CallToolResult DemandInStructuredContent(size_t bytes);
// A paid call's answer: one text item of `bytes` and a receipt in "_meta".
ruvo::CallToolResult PaidAnswer(size_t bytes);

// A session in memory for RuvoMCPClient: each call hands out the next result
// queued with Answer, moved out (no copy on the way), or fails when none is left.
class QueuedCaller final : public ruvo::MCPCaller {
 public:
  void Answer(ruvo::CallToolResult result) { queue_.push_back(std::move(result)); }
  vane::Result<ruvo::CallToolResult> CallTool(const vane::Context& ctx, const ruvo::CallToolParams& params) override;

 private:
  std::deque<ruvo::CallToolResult> queue_;
};

// A payment client with the exact scheme for the demands above, on the benches' test key.
std::shared_ptr<ruvo::ruvoClient> NewPaymentClient();

}  // namespace bench
