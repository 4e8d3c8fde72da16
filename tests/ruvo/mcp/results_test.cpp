// Reading payment demands and receipts out of tool results, and converting
// tool results into the caller's and the after-payment hook's records.
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/mcp/types.h"
#include "tests/ruvo/mcp/fakes.h"

namespace ruvo {
namespace {

using namespace ruvo::fakes;
using detail::buildMCPToolCallResultFromSDK;
using detail::callToolResultToMCPToolResult;
using detail::extractPaymentRequired;
using detail::extractPaymentResponseFromSDK;
using detail::takePaymentRequired;
using detail::tryParsePaymentRequired;

// Two demands that differ only in the first entry's payTo, so Tag shows which source a search took
// its demand from.
const Value kFromStructured = Demand(Value::array({Requirement("eip155:68101", "0xStructured")}));
const Value kFromText = Demand(Value::array({Requirement("eip155:68101", "0xText")}));

// Any JSON value can stand in for the version, including text, null and fractions, to probe which
// versions the readers accept.
Value WithVersion(Value demand, Value version) {
  demand["ruvoVersion"] = std::move(version);
  return demand;
}

// The demand's text with one more member, written as it stands.
std::string WithMember(const Value& demand, std::string_view member) {
  // dump writes an object that ends in '}'. Dropping that brace and adding ",member}" turns
  // {"a":1} into {"a":1,"b":2}. The member is never parsed or escaped, so the reader sees it
  // exactly as written.
  std::string text = demand.dump();
  text.pop_back();
  return text + "," + std::string(member) + "}";
}

// What a found demand is told apart by: the first entry's payTo, or "<none>"
// for a demand with an empty "accepts".
std::optional<std::string> Tag(const std::optional<PaymentRequired>& d) {
  if (!d) return std::nullopt;
  return d->Accepts.empty() ? "<none>" : d->Accepts.front().PayTo;
}

// One result to search: structured fills StructuredContent, content fills Content, and name also
// names the generated test.
struct SearchCase {
  std::string name;
  std::optional<Value> structured;
  std::vector<ContentItem> content;
  std::optional<std::string> want;  // Tag of the demand found
};

// gtest prints only the case name on failure instead of dumping the struct's bytes.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class DemandSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(DemandSearch, FindsTheRightDemand) {
  const SearchCase& c = GetParam();
  CallToolResult r;
  r.IsError = true;
  r.StructuredContent = c.structured;
  r.Content = c.content;
  // takePaymentRequired runs second because it can move the structured content out of r, as
  // DemandDecodesEveryField shows. Running it first could leave extractPaymentRequired nothing
  // structured to find.
  EXPECT_EQ(Tag(extractPaymentRequired(r)), c.want);
  // The client's way, which takes the structured content over, finds the same.
  EXPECT_EQ(Tag(takePaymentRequired(r)), c.want);
}

const std::string kProse = "This tool costs money.";

// Structured content is tried first. It is passed over for the text items when its version is 0,
// 0.5, negative, null or text, or when it is a list or has no accepts. Text items count only when
// their whole text, blanks aside, is one JSON object with both keys, and the first such item wins.
INSTANTIATE_TEST_SUITE_P(
    Results, DemandSearch,
    ::testing::Values(
        SearchCase{"StructuredBeforeText", kFromStructured, {Text(kFromText.dump())}, "0xStructured"},
        SearchCase{"StructuredVersionZero", WithVersion(kFromStructured, 0), {Text(kFromText.dump())}, "0xText"},
        SearchCase{"StructuredVersionHalf", WithVersion(kFromStructured, 0.5), {Text(kFromText.dump())}, "0xText"},
        SearchCase{"StructuredVersionNegative", WithVersion(kFromStructured, -2), {Text(kFromText.dump())},
                   "0xText"},
        SearchCase{"StructuredVersionNull", WithVersion(kFromStructured, nullptr), {Text(kFromText.dump())},
                   "0xText"},
        SearchCase{"StructuredVersionAsText", WithVersion(kFromStructured, "2"), {Text(kFromText.dump())}, "0xText"},
        SearchCase{"StructuredWithoutAccepts", Value{{"ruvoVersion", 2}}, {Text(kFromText.dump())}, "0xText"},
        SearchCase{"StructuredList", Value::array({kFromStructured}), {Text(kFromText.dump())}, "0xText"},
        // A hit that fails to decode ends the search: the text items are not read.
        SearchCase{"StructuredVersionFractionalEndsSearch", WithVersion(kFromStructured, 1.5),
                   {Text(kFromText.dump())}, std::nullopt},
        SearchCase{"StructuredBadAcceptsEndsSearch", Value{{"ruvoVersion", 2}, {"accepts", "all"}},
                   {Text(kFromText.dump())}, std::nullopt},
        // Written out as text, 1.0 is the whole number 1.
        SearchCase{"StructuredVersionWholeFloat", WithVersion(kFromStructured, 1.0), {}, "0xStructured"},
        SearchCase{"StructuredNullAccepts", Value{{"ruvoVersion", 2}, {"accepts", nullptr}}, {Text(kFromText.dump())},
                   "<none>"},
        SearchCase{"FirstTextDemandWinsAfterProse",
                   std::nullopt,
                   {Text(kProse), Text(kFromText.dump()), Text(kFromStructured.dump())},
                   "0xText"},
        SearchCase{"UndecodableTextIsPassedOver",
                   std::nullopt,
                   {Text(WithVersion(kFromStructured, "2").dump()), Text(kFromText.dump())},
                   "0xText"},
        SearchCase{"FractionalVersionInTextIsPassedOver",
                   std::nullopt,
                   {Text(R"({"ruvoVersion": 2.0, "accepts": []})"), Text(kFromText.dump())},
                   "0xText"},
        SearchCase{"NonTextItemsAreSkipped",
                   std::nullopt,
                   {ContentItem{"resource", kFromStructured.dump(), Value::object()}, Text(kFromText.dump())},
                   "0xText"},
        SearchCase{"BlanksAroundObject", std::nullopt, {Text(" \t\r\n" + kFromText.dump(2) + "\n  ")}, "0xText"},
        SearchCase{"SentenceBeforeObject", std::nullopt, {Text("Payment required: " + kFromText.dump())},
                   std::nullopt},
        SearchCase{"TextAfterObject", std::nullopt, {Text(kFromText.dump() + " thanks")}, std::nullopt},
        SearchCase{"TwoObjectsInOneText", std::nullopt, {Text(kFromText.dump() + kFromText.dump())}, std::nullopt},
        SearchCase{"InvalidJson", std::nullopt, {Text(R"({"ruvoVersion": 2, "accepts": [})")}, std::nullopt},
        SearchCase{"ObjectInsideList", std::nullopt, {Text("[" + kFromText.dump() + "]")}, std::nullopt},
        SearchCase{"EmptyAcceptsVersionZero", std::nullopt, {Text(R"({"accepts": [], "ruvoVersion": 0})")},
                   "<none>"},
        SearchCase{"AcceptsWithoutVersion", std::nullopt, {Text(R"({"accepts": []})")}, std::nullopt},
        SearchCase{"KeysOnlyNested", std::nullopt, {Text(R"({"inner": {"accepts": [], "ruvoVersion": 2}})")},
                   std::nullopt},
        // Values that JavaScript's reader takes hide no demand.
        SearchCase{"LoneSurrogateUnderUnknownKey", std::nullopt, {Text(WithMember(kFromText, R"("note":"\ud800")"))},
                   "0xText"},
        SearchCase{"NumberBeyondADoubleUnderUnknownKey", std::nullopt,
                   {Text(WithMember(kFromText, R"("limit":1e400)"))}, "0xText"},
        SearchCase{"InvalidUtf8InTheErrorText", std::nullopt,
                   {Text(WithMember(kFromText, "\"error\":\"bad \xff\xfe bytes\""))}, "0xText"},
        SearchCase{"InfinityInStructuredExtensions",
                   [] {
                     // A copy of the structured demand with an infinite number under "extensions",
                     // which the test expects still to be found.
                     Value demand = kFromStructured;
                     demand["extensions"] = {{"max", std::numeric_limits<double>::infinity()}};
                     return demand;
                   }(),
                   {Text(kFromText.dump())}, "0xStructured"},
        SearchCase{"NothingAtAll", std::nullopt, {}, std::nullopt}),
    [](const auto& param) { return param.param.name; });

TEST(Results, DemandDecodesEveryField) {
  // Every field of the text demand is read back, including the nested resource and the extensions
  // object kept whole.
  auto d = tryParsePaymentRequired(kFromText.dump());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->RuvoVersion, 2);
  EXPECT_EQ(d->Error, "payment required");
  ASSERT_TRUE(d->Resource);
  EXPECT_EQ(d->Resource->URL, "mcp://tool/get_weather");
  ASSERT_EQ(d->Accepts.size(), 1u);
  EXPECT_EQ(d->Accepts[0].Amount, "10000");
  EXPECT_EQ(d->Accepts[0].MaxTimeoutSeconds, 60);
  EXPECT_EQ(d->Extensions, (Value{{"trace", {{"id", "t-1"}}}}));

  // The structured content decodes to the same demand as its text; the
  // client's way takes it over.
  CallToolResult r;
  // The same demand, now as structured content, with no text items at all.
  r.StructuredContent = kFromText;
  EXPECT_EQ(extractPaymentRequired(r), d);
  EXPECT_EQ(takePaymentRequired(r), d);
  // Taking the demand empties StructuredContent, so a later search cannot find it a second time.
  EXPECT_FALSE(r.StructuredContent);
}

// A demand is read within 8 times its text and 4 MiB (or, from structured
// content, as much again as its tree and 4 MiB): a long list of real ways to
// pay is read, one of empty objects (a record each, many times the text's
// size) is no demand.
TEST(Results, DemandsWithinTheirMemoryLimit) {
  Value real = kFromText;
  real["accepts"] = Value::array();
  // Twenty thousand full entries are read in full. Thirty thousand empty objects are refused,
  // although their text is far shorter per entry.
  for (int i = 0; i < 20'000; ++i) real["accepts"].push_back(Requirement("eip155:68101", "0x" + std::to_string(i)));
  Value empty = kFromText;
  empty["accepts"] = Value::array();
  for (int i = 0; i < 30'000; ++i) empty["accepts"].push_back(Value::object());

  for (const Value* demand : {&real, &empty}) {
    // The expectation is chosen by which of the two demands this pass holds.
    const bool read = demand == &real;
    CallToolResult r;
    r.Content = {Text(demand->dump())};
    const auto found = extractPaymentRequired(r);
    EXPECT_EQ(found.has_value(), read);
    if (read) {
      EXPECT_EQ(found->Accepts.size(), 20'000u);
    }
    // The text is cleared, so the second reader can only find the demand in StructuredContent.
    r.Content.clear();
    r.StructuredContent = *demand;
    EXPECT_EQ(takePaymentRequired(r).has_value(), read);
  }
}

struct ReceiptCase {
  std::string name;
  std::optional<Value> meta;
  std::optional<SettleResponse> want;
};

void PrintTo(const ReceiptCase& c, std::ostream* os) { *os << c.name; }

class ReceiptReading : public ::testing::TestWithParam<ReceiptCase> {};

TEST_P(ReceiptReading, ReadsTheReceipt) {
  CallToolResult r;
  // Only Meta is set, so the receipt can come from nowhere else.
  r.Meta = GetParam().meta;
  EXPECT_EQ(extractPaymentResponseFromSDK(r), GetParam().want);
}

SettleResponse Settled() {
  SettleResponse s;
  s.Success = true;
  s.Transaction = "0xabc";
  s.Network = "eip155:68101";
  return s;
}

// Only the "ruvo/payment-response" key is read. Null there gives an empty SettleResponse, while
// text, a number or a field of the wrong kind gives none.
INSTANTIATE_TEST_SUITE_P(
    Results, ReceiptReading,
    ::testing::Values(ReceiptCase{"NoMeta", std::nullopt, std::nullopt},
                      ReceiptCase{"EmptyMeta", Value::object(), std::nullopt},
                      ReceiptCase{"OtherKeysOnly", Value{{"ruvo/payment", Receipt("0xabc")}}, std::nullopt},
                      ReceiptCase{"Object", Value{{"ruvo/payment-response", Receipt("0xabc")}}, Settled()},
                      ReceiptCase{"Null", Value{{"ruvo/payment-response", nullptr}}, SettleResponse{}},
                      ReceiptCase{"Text", Value{{"ruvo/payment-response", "settled"}}, std::nullopt},
                      ReceiptCase{"Number", Value{{"ruvo/payment-response", 1}}, std::nullopt},
                      ReceiptCase{"WrongFieldKind", Value{{"ruvo/payment-response", {{"success", "yes"}}}},
                                  std::nullopt}),
    [](const auto& param) { return param.param.name; });

// A result that mixes text and image items, a receipt beside another meta key, and object
// structured content, to show what each converter keeps.
CallToolResult Mixed() {
  CallToolResult r;
  r.IsError = true;
  r.Content = {Text("first"), Image(), Text("second")};
  r.Meta = Value{{"ruvo/payment-response", Receipt("0xabc")}, {"server", {{"region", "eu"}}}};
  r.StructuredContent = Value{{"temperature", 18}};
  return r;
}

// Only the text items, in their order; the image between them is dropped.
const std::vector<MCPContentItem> kTwoTexts{{"text", "first"}, {"text", "second"}};

TEST(Results, CallerRecordKeepsTextItemsAndReceipt) {
  // PaymentMade comes from the second argument, while the receipt is read out of Meta.
  MCPToolCallResult out = buildMCPToolCallResultFromSDK(Mixed(), true);
  EXPECT_EQ(out.Content, kTwoTexts);
  EXPECT_TRUE(out.IsError);
  EXPECT_TRUE(out.PaymentMade);
  EXPECT_EQ(out.PaymentResponse, Settled());

  // A default result with false gives no content, no error flag, no payment and no receipt.
  MCPToolCallResult empty = buildMCPToolCallResultFromSDK(CallToolResult{}, false);
  EXPECT_TRUE(empty.Content.empty());
  EXPECT_FALSE(empty.IsError);
  EXPECT_FALSE(empty.PaymentMade);
  EXPECT_FALSE(empty.PaymentResponse);
}

TEST(Results, HookRecordKeepsMetaAndObjectStructuredContent) {
  const CallToolResult in = Mixed();
  // The hook record keeps all of Meta, including the unrelated "server" key, along with the object
  // structured content.
  MCPToolResult out = callToolResultToMCPToolResult(in);
  EXPECT_EQ(out.Content, kTwoTexts);
  EXPECT_TRUE(out.IsError);
  EXPECT_EQ(out.Meta, in.Meta);
  EXPECT_EQ(out.StructuredContent, in.StructuredContent);
}

TEST(Results, HookRecordDropsEmptyMetaAndNonObjectStructuredContent) {
  // Every kind of structured value other than an object is dropped, null included, and an empty
  // Meta object is dropped as absent.
  for (const Value& structured : {Value::array({1}), Value("text"), Value(3), Value(true), Value(nullptr)}) {
    CallToolResult in;
    in.Meta = Value::object();
    in.StructuredContent = structured;
    MCPToolResult out = callToolResultToMCPToolResult(in);
    EXPECT_FALSE(out.Meta) << structured;
    EXPECT_FALSE(out.StructuredContent) << structured;
    EXPECT_TRUE(out.Content.empty());
  }
}

}  // namespace
}  // namespace ruvo
