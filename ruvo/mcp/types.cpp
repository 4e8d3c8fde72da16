#include "ruvo/mcp/types.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "vane/json/wire.h"

namespace ruvo {

vane::Error NewPaymentRequiredError(std::string message, ruvo::PaymentRequired demand) {
  auto detail = std::make_shared<const PaymentRequiredError>(message, std::move(demand));
  return vane::Error(std::move(message), std::move(detail));
}

namespace detail {
namespace {

constexpr std::string_view kAccepts = "accepts";
constexpr std::string_view kRuvoVersion = "ruvoVersion";
constexpr std::string_view kPaymentResponse = "ruvo/payment-response";
constexpr std::string_view kText = "text";

// A JSON number of at least 1, whatever its representation.
bool isVersionAtLeastOne(const vane::json::Value& v) {
  if (v.is_number_float()) return v.get<double>() >= 1;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() >= 1;
  return v.is_number_integer() && v.get<std::int64_t>() >= 1;
}

// A float that JSON text would carry as a whole number fitting an integer
// member: written out by the wire rules it has no fraction and no exponent.
bool isWholeFloat(const vane::json::Value& v) {
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  return std::trunc(d) == d && d >= -0x1p63 && d < 0x1p63;
}

// Calls `visit` on `root` and every value inside it, without recursion (a
// server controls the nesting depth), until a call returns true.
template <class Json, class Visit>
bool visitUntil(Json& root, Visit visit) {
  std::vector<Json*> pending{&root};
  while (!pending.empty()) {
    Json* v = pending.back();
    pending.pop_back();
    if (visit(*v)) return true;
    if (v->is_structured()) {
      for (auto& child : *v) pending.push_back(&child);
    }
  }
  return false;
}

// The value of a successful read; a failed read counts as absent.
template <class T>
std::optional<T> valueOrNone(vane::Result<T> read) {
  if (!read) return std::nullopt;
  return *std::move(read);
}

std::vector<MCPContentItem> textItems(std::vector<ContentItem>&& items) {
  std::vector<MCPContentItem> out;
  for (ContentItem& item : items) {
    if (item.Type == kText) out.push_back(MCPContentItem{std::string(kText), std::move(item.Text)});
  }
  return out;
}

// True for structured content that is read as the demand.
bool isStructuredDemand(const std::optional<vane::json::Value>& sc) {
  if (!sc || !sc->is_object() || !sc->contains(kAccepts)) return false;
  const auto version = sc->find(kRuvoVersion);
  return version != sc->end() && isVersionAtLeastOne(*version);
}

// The demand of structured content, read as it is taken apart.
std::optional<PaymentRequired> readStructuredDemand(vane::json::Value&& object) {
  // Written out as text, a float such as 2.0 reads back as the integer 2;
  // give such floats their integer form so that integer members accept them.
  visitUntil(object, [](vane::json::Value& v) {
    if (isWholeFloat(v)) v = static_cast<std::int64_t>(v.get<double>());
    return false;
  });
  return valueOrNone(TakePaymentRequired(std::move(object)));
}

std::optional<PaymentRequired> firstTextDemand(const CallToolResult& result) {
  for (const ContentItem& item : result.Content) {
    if (item.Type != kText) continue;
    if (auto demand = tryParsePaymentRequired(item.Text)) return demand;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PaymentRequired> unmarshalPaymentRequired(const vane::json::Value& object) {
  return readStructuredDemand(vane::json::Value(object));
}

std::optional<PaymentRequired> tryParsePaymentRequired(std::string_view text) {
  const std::size_t first = vane::json::SkipBlanks(text, 0);
  if (first == text.size() || text[first] != '{') return std::nullopt;

  // A text that is no demand costs no tree.
  bool accepts = false, version = false;
  const auto scanned = vane::json::Scan(text, [&](std::string_view key) {
    accepts = accepts || key == kAccepts;
    version = version || key == kRuvoVersion;
  });
  if (!scanned || !accepts || !version) return std::nullopt;
  return valueOrNone(ParsePaymentRequired(text));
}

std::optional<PaymentRequired> extractPaymentRequired(const CallToolResult& result) {
  if (isStructuredDemand(result.StructuredContent)) return unmarshalPaymentRequired(*result.StructuredContent);
  return firstTextDemand(result);
}

std::optional<PaymentRequired> takePaymentRequired(CallToolResult& result) {
  if (!isStructuredDemand(result.StructuredContent)) return firstTextDemand(result);
  auto demand = readStructuredDemand(*std::move(result.StructuredContent));
  result.StructuredContent.reset();
  return demand;
}

std::optional<SettleResponse> extractPaymentResponseFromSDK(const CallToolResult& result) {
  if (!result.Meta || !result.Meta->is_object()) return std::nullopt;
  auto it = result.Meta->find(kPaymentResponse);
  if (it == result.Meta->end()) return std::nullopt;
  return valueOrNone(ReadSettleResponse(*it));  // null reads as the empty receipt
}

MCPToolCallResult buildMCPToolCallResultFromSDK(CallToolResult result, bool paymentMade) {
  MCPToolCallResult out;
  out.PaymentResponse = extractPaymentResponseFromSDK(result);
  out.Content = textItems(std::move(result.Content));
  out.IsError = result.IsError;
  out.PaymentMade = paymentMade;
  return out;
}

MCPToolResult callToolResultToMCPToolResult(CallToolResult result) {
  MCPToolResult out;
  out.Content = textItems(std::move(result.Content));
  out.IsError = result.IsError;
  if (result.Meta && result.Meta->is_object() && !result.Meta->empty()) out.Meta = std::move(result.Meta);
  if (result.StructuredContent && result.StructuredContent->is_object()) {
    out.StructuredContent = std::move(result.StructuredContent);
  }
  return out;
}

}  // namespace detail
}  // namespace ruvo
