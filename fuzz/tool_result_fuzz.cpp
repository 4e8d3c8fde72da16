// Reads the payment data out of arbitrary tool results: demand extraction and
// receipt reading. The input is read twice: as the JSON of a "tools/call"
// result, decoded the way the MCP client decodes it, and as text items split
// at each 0x1E byte. Every demand and receipt found reads back from its own
// JSON; a demand comes from the first text item that holds one when there is
// no structured demand; the caller's and the hook's records keep the text
// items in order.
#include <cstdlib>
#include <string>
#include <string_view>

#include "ruvo/mcp/types.h"
#include "vane/json/wire.h"
#include "vane/mcp_client/protocol.h"

namespace {

using namespace ruvo;
using namespace ruvo::detail;

std::vector<MCPContentItem> TextItems(const CallToolResult& result) {
  std::vector<MCPContentItem> out;
  for (const ContentItem& item : result.Content) {
    if (item.Type == "text") out.push_back({"text", item.Text});
  }
  return out;
}

// A demand reads back from its own JSON (where an infinity it holds is null).
void CheckDemand(const PaymentRequired& demand) {
  const std::string text = ToJson(demand);
  auto parsed = ParsePaymentRequired(text);
  if (!parsed || ToJson(*parsed) != text) std::abort();
  auto found = tryParsePaymentRequired(text);
  if (!found || !(*found == *parsed)) std::abort();
  auto value = vane::json::ParseValue(text);
  if (!value) std::abort();
  auto unmarshalled = unmarshalPaymentRequired(*value);
  if (!unmarshalled || !(*unmarshalled == *parsed)) std::abort();
  if (parsed->RuvoVersion < 1) return;  // then no structured content is read as a demand
  CallToolResult structured;
  structured.StructuredContent = std::move(*value);
  auto taken = takePaymentRequired(structured);
  if (!taken || !(*taken == *parsed) || structured.StructuredContent) std::abort();
}

void Check(const CallToolResult& result) {
  std::optional<PaymentRequired> from_text;
  for (const ContentItem& item : result.Content) {
    if (item.Type != "text") continue;
    auto demand = tryParsePaymentRequired(item.Text);
    if (!demand) continue;
    auto parsed = ParsePaymentRequired(item.Text);
    if (!parsed || !(*parsed == *demand)) std::abort();
    if (!from_text) from_text = std::move(demand);
  }

  const auto demand = extractPaymentRequired(result);
  if (demand) CheckDemand(*demand);
  CallToolResult taken = result;
  if (takePaymentRequired(taken) != demand) std::abort();
  const auto& sc = result.StructuredContent;
  const bool structured = sc && sc->is_object() && sc->contains("accepts") && sc->contains("ruvoVersion");
  if (!structured && demand != from_text) std::abort();

  const auto receipt = extractPaymentResponseFromSDK(result);
  if (receipt) {
    auto again = ParseSettleResponse(ToJson(*receipt));
    if (!again || !(*again == *receipt)) std::abort();
  }

  const MCPToolCallResult built = buildMCPToolCallResultFromSDK(result, true);
  if (built.Content != TextItems(result) || built.IsError != result.IsError || !built.PaymentMade ||
      built.PaymentResponse != receipt) {
    std::abort();
  }
  const MCPToolResult hooked = callToolResultToMCPToolResult(result);
  const bool has_meta = result.Meta && result.Meta->is_object() && !result.Meta->empty();
  const bool has_structured = sc && sc->is_object();
  if (hooked.Content != built.Content || hooked.IsError != result.IsError || hooked.Meta.has_value() != has_meta ||
      hooked.StructuredContent.has_value() != has_structured) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto value = vane::json::ParseValue(text)) {
    if (auto result = vane::mcp::DecodeCallToolResult(std::move(*value))) Check(*result);
  }

  CallToolResult items;
  items.IsError = true;
  for (size_t start = 0;;) {
    const size_t end = std::min(text.find('\x1e', start), text.size());
    items.Content.push_back(ContentItem{"text", std::string(text.substr(start, end - start)), nullptr});
    if (end == text.size()) break;
    start = end + 1;
  }
  Check(items);
  return 0;
}
