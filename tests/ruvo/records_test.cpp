/*
 * Tests the JSON form of the payment records. On write, members follow declaration order and empty
 * optional objects are left out; extra and payload keys are sorted, and numbers take their
 * shortest form. On read, key case is folded, unknown keys are skipped, nulls become defaults and
 * any kind mismatch fails. Further tests cover settle responses, payment error text,
 * earlier-version records that keep raw JSON text, and the default selector.
 */
#include <gtest/gtest.h>

#include "ruvo/errors.h"
#include "ruvo/types.h"
#include "ruvo/types/payment.h"
#include "ruvo/types/payment_v1.h"
#include "vane/json/wire.h"

namespace ruvo {
namespace {

using Value = vane::json::Value;

// Every field is set except Extra; a zero MaxTimeoutSeconds is still written, as the first test
// shows.
PaymentRequirements Requirement() {
  return {.Scheme = "exact",
          .Network = "eip155:68101",
          .Asset = "0xToken",
          .Amount = "10000",
          .PayTo = "0xPayee",
          .MaxTimeoutSeconds = 0,
          .Extra = nullptr};
}

// A null Payload is written as null, while a null Extra, Extensions or Resource is left out.
TEST(PaymentPayloadJson, WritesMembersInDeclarationOrderWithOmissions) {
  PaymentPayload p{.RuvoVersion = 2, .Payload = nullptr, .Accepted = Requirement()};
  EXPECT_EQ(ToJson(p), R"({"ruvoVersion":2,"payload":null,"accepted":{"scheme":"exact","network":"eip155:68101",)"
                       R"("asset":"0xToken","amount":"10000","payTo":"0xPayee","maxTimeoutSeconds":0}})");

  // Payload keys come out sorted: "authorization" before "signature", "from" before "value".
  p.Payload = {{"signature", "0xsig"}, {"authorization", {{"value", "1"}, {"from", "0xA"}}}};
  p.Accepted.Extra = Value::object();  // empty: still left out
  p.Extensions = Value::object();
  // The empty Description is left out of the written resource.
  p.Resource = ResourceInfo{.URL = "mcp://tool/get_weather", .Description = "", .MimeType = "text/plain"};
  // Empty extra and empty extensions are left out.
  EXPECT_EQ(ToJson(p), R"({"ruvoVersion":2,"payload":{"authorization":{"from":"0xA","value":"1"},"signature":"0xsig"},)"
                       R"("accepted":{"scheme":"exact","network":"eip155:68101","asset":"0xToken","amount":"10000",)"
                       R"("payTo":"0xPayee","maxTimeoutSeconds":0},"resource":{"url":"mcp://tool/get_weather",)"
                       R"("mimeType":"text/plain"}})");
}

// Extra read from text comes back sorted by key, and large integers are rounded as a double would
// round them: 9007199254740993 (2^53 + 1) becomes 9007199254740992, and 1e21 becomes 1e+21.
TEST(PaymentPayloadJson, ExtraFromADemandIsWrittenBackSortedWithShortestNumbers) {
  auto req = ParsePaymentRequirements(
      R"({"scheme":"exact","network":"n","asset":"a","amount":"1","payTo":"p","maxTimeoutSeconds":60,)"
      R"("extra":{"version":"2","name":"USDC","assetTransferMethod":"permit2","decimals":6,"huge":1e21,)"
      R"("cap":9223372036854775808,"id":12345678901234567890,"max":9007199254740993}})");
  ASSERT_TRUE(req) << req.error().Text();
  PaymentPayload p{.RuvoVersion = 2,
                   .Payload = Value::object(),
                   .Accepted = *req,
                   .Resource = std::nullopt,
                   .Extensions = {{"k", 1.5}}};
  EXPECT_EQ(ToJson(p),
            R"({"ruvoVersion":2,"payload":{},"accepted":{"scheme":"exact","network":"n","asset":"a","amount":"1",)"
            R"("payTo":"p","maxTimeoutSeconds":60,"extra":{"assetTransferMethod":"permit2",)"
            R"("cap":9223372036854776000,"decimals":6,"huge":1e+21,"id":12345678901234567000,)"
            R"("max":9007199254740992,"name":"USDC","version":"2"}},"extensions":{"k":1.5}})");
  // The JSON value form carries the same bytes.
  std::string again;
  // The ordered writer over the value form must give the very bytes ToJson gives.
  vane::json::AppendOrdered(again, ToJsonValue(p));
  EXPECT_EQ(again, ToJson(p));
}

// "RESOURCE", "PayTo" and "Extensions" match regardless of case; a null error or timeout reads as
// its default; a null entry in accepts becomes a default requirement.
TEST(PaymentRequiredJson, ReadsWithCaseFoldingUnknownKeysAndNulls) {
  auto demand = ParsePaymentRequired(
      R"({"ruvoVersion":2,"unknown":{"x":1},"error":null,"RESOURCE":{"url":"u"},
          "accepts":[{"scheme":"exact","PayTo":"0xP","maxTimeoutSeconds":null},null],"Extensions":{"e":1}})");
  ASSERT_TRUE(demand) << demand.error().Text();
  EXPECT_EQ(demand->RuvoVersion, 2);
  EXPECT_EQ(demand->Error, "");
  ASSERT_TRUE(demand->Resource);
  EXPECT_EQ(demand->Resource->URL, "u");
  ASSERT_EQ(demand->Accepts.size(), 2u);
  EXPECT_EQ(demand->Accepts[0].PayTo, "0xP");
  EXPECT_EQ(demand->Accepts[0].MaxTimeoutSeconds, 0);
  EXPECT_EQ(demand->Accepts[1], PaymentRequirements{});
  EXPECT_EQ(vane::json::Dump(demand->Extensions), R"({"e":1})");

  // An exact key wins over a folded one; among folded keys the last one in the document wins.
  auto both = ParsePaymentRequirements(R"({"payTo":"exact","PAYTO":"folded"})");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->PayTo, "folded");
  // With the keys swapped, the later key, now the exact spelling, is the one kept.
  auto order = ParsePaymentRequirements(R"({"PAYTO":"folded","payTo":"exact"})");
  EXPECT_EQ(order->PayTo, "exact");
}

// Empty "extra" and "extensions" are left out when written, so they read as
// absent: what was read writes back to text that reads as the same record.
TEST(PaymentRequiredJson, EmptyOptionalObjectsReadAsAbsent) {
  // An empty extra and empty extensions read as null, so writing them out and reading again gives
  // an equal record.
  auto demand = ParsePaymentRequired(R"({"ruvoVersion":2,"accepts":[{"extra":{}}],"extensions":{}})");
  ASSERT_TRUE(demand) << demand.error().Text();
  EXPECT_TRUE(demand->Accepts[0].Extra.is_null());
  EXPECT_TRUE(demand->Extensions.is_null());
  auto again = ParsePaymentRequired(ToJson(*demand));
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(*again, *demand);

  auto payment = ParsePaymentPayload(R"({"ruvoVersion":2,"payload":{},"accepted":{"extra":{}},"extensions":{}})");
  ASSERT_TRUE(payment) << payment.error().Text();
  EXPECT_EQ(vane::json::Dump(payment->Payload), "{}");  // the payload is always written: it stays as it is
  auto paymentAgain = ParsePaymentPayload(ToJson(*payment));
  ASSERT_TRUE(paymentAgain) << paymentAgain.error().Text();
  EXPECT_EQ(*paymentAgain, *payment);
}

TEST(PaymentRequiredJson, KindMismatchesFailTheRead) {
  // Each case fails on one point: a string or fractional version, an object for accepts, a
  // fractional or string timeout, a numeric amount, a non-object extra, a string resource, an
  // array for extensions, a top-level array, or trailing text.
  const char* cases[] = {
      R"({"ruvoVersion":"2","accepts":[]})",
      R"({"ruvoVersion":1.5,"accepts":[]})",
      R"({"ruvoVersion":2,"accepts":{}})",
      R"({"ruvoVersion":2,"accepts":[{"maxTimeoutSeconds":60.5}]})",
      R"({"ruvoVersion":2,"accepts":[{"maxTimeoutSeconds":"60"}]})",
      R"({"ruvoVersion":2,"accepts":[{"amount":10000}]})",
      R"({"ruvoVersion":2,"accepts":[{"extra":"x"}]})",
      R"({"ruvoVersion":2,"accepts":[],"resource":"u"})",
      R"({"ruvoVersion":2,"accepts":[],"extensions":[]})",
      R"([1])",
      R"({"ruvoVersion":2,"accepts":[]} trailing)",
  };
  for (const char* text : cases) EXPECT_FALSE(ParsePaymentRequired(text)) << text;
  auto error = ParsePaymentRequired(R"({"accepts":[{"maxTimeoutSeconds":60.5}]})").error();
  // The error names the enclosing field, then the member and the kind found.
  EXPECT_EQ(error.Text(), "accepts: cannot read maxTimeoutSeconds: want integer, got non-integer number");
}

TEST(SettleResponseJson, ReadsPartialReceiptsAndWritesWithOmissions) {
  // Fields missing from the text keep their defaults.
  auto receipt = ParseSettleResponse(R"({"success":true,"transaction":"0xabc","network":"eip155:68101"})");
  ASSERT_TRUE(receipt);
  EXPECT_EQ(*receipt, (SettleResponse{.Success = true, .Transaction = "0xabc", .Network = "eip155:68101"}));
  EXPECT_EQ(ToJson(*receipt), R"({"success":true,"transaction":"0xabc","network":"eip155:68101"})");
  // errorReason and payer are written only when set, while success, transaction and network are
  // always written.
  EXPECT_EQ(ToJson(SettleResponse{.ErrorReason = "r", .Payer = "p"}),
            R"({"success":false,"errorReason":"r","payer":"p","transaction":"","network":""})");
  EXPECT_FALSE(ParseSettleResponse(R"({"success":"true"})"));
  // A null value reads as a default record, not as an error.
  auto empty = ReadSettleResponse(nullptr);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, SettleResponse{});
}

TEST(PaymentErrorText, IsCodeAndMessageWhateverTheDetails) {
  vane::Error e = NewPaymentError("unsupported_scheme", "no client registered for network eip155:1");
  EXPECT_EQ(e.Text(), "unsupported_scheme: no client registered for network eip155:1");
  // Find reaches the PaymentError through the wrapping error.
  vane::Error wrapped = vane::Error::Wrap("failed to create payment", e);
  const auto* detail = wrapped.Find<PaymentError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Code, "unsupported_scheme");
  PaymentError withDetails("c", "m");
  withDetails.Details = {{"k", "v"}};
  // Details never change the text, which is always "code: message"; they appear only in the JSON
  // form.
  EXPECT_EQ(withDetails.Error(), "c: m");
  EXPECT_EQ(ToJson(withDetails), R"({"code":"c","message":"m","details":{"k":"v"}})");
}

TEST(EarlierVersionRecords, KeepRawValuesByteForByte) {
  // outputSchema and extra are kept as raw text, spacing and "2.50" included; "EXTRA" matches by
  // case folding, and the empty mimeType is left out on write.
  const std::string text =
      R"({"scheme":"exact","network":"n","maxAmountRequired":"5","resource":"r","payTo":"p",)"
      R"("maxTimeoutSeconds":30,"asset":"a","outputSchema": { "type" : "object" },"EXTRA":[1, 2.50],"mimeType":""})";
  auto r = ParsePaymentRequirementsV1(text);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->OutputSchema, R"({ "type" : "object" })");
  EXPECT_EQ(r->Extra, "[1, 2.50]");
  EXPECT_EQ(ToJson(*r),
            R"({"scheme":"exact","network":"n","maxAmountRequired":"5","resource":"r","payTo":"p",)"
            R"("maxTimeoutSeconds":30,"asset":"a","outputSchema":{ "type" : "object" },"extra":[1, 2.50]})");
  EXPECT_EQ(PaymentRequirementsView(*r).GetAmount(), "5");
  // The view's extra is null because the raw value is an array, not an object.
  EXPECT_TRUE(PaymentRequirementsView(*r).GetExtra().is_null());  // not an object

  auto p = ParsePaymentPayloadV1(R"({"ruvoVersion":1,"scheme":"exact","network":"n","payload":{"b":1,"a":2}})");
  ASSERT_TRUE(p);
  // The version 1 payload is not kept raw: its keys are written sorted.
  EXPECT_EQ(ToJson(*p), R"({"ruvoVersion":1,"scheme":"exact","network":"n","payload":{"a":2,"b":1}})");
  EXPECT_EQ(PaymentPayloadView(*p).GetVersion(), 1);
}

TEST(DefaultPaymentSelector, TakesTheFirstViewOrFails) {
  const PaymentRequirements first = Requirement();
  PaymentRequirements second = Requirement();
  second.Amount = "2";
  // The first requirement in the list is chosen, whatever the later ones hold; an empty list
  // fails.
  auto chosen = DefaultPaymentSelector({first, second});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->GetAmount(), "10000");
  auto none = DefaultPaymentSelector({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "no payment requirements available");
}

}  // namespace
}  // namespace ruvo
