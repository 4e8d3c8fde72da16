// Reads every wire record from arbitrary text. Whatever reads must write back
// to text that reads as the same record, once both texts are mended (so that
// numbers beyond a double, held as infinities and written as null, are null
// in both).
#include <cstdlib>
#include <string_view>

#include "fuzz/mend.h"

#include "ruvo/types.h"
#include "ruvo/types/payment.h"
#include "ruvo/types/payment_v1.h"

namespace {

template <class Parse>
void RoundTrip(std::string_view text, Parse parse) {
  auto record = parse(text);
  if (!record) return;
  const std::string written = ruvo::ToJson(*record);
  auto again = parse(written);
  if (!again || ruvo::ToJson(*again) != written) std::abort();
  // Raw members keep their bytes as they are: mended on both sides.
  auto mended = parse(fuzz::Mend(text));
  auto mended_again = parse(fuzz::Mend(written));
  if (!mended || !mended_again || !(*mended_again == *mended)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RoundTrip(text, ruvo::ParsePaymentRequired);
  RoundTrip(text, ruvo::ParsePaymentPayload);
  RoundTrip(text, ruvo::ParseSettleResponse);
  RoundTrip(text, ruvo::ParsePaymentRequirementsV1);
  RoundTrip(text, ruvo::ParsePaymentPayloadV1);
  return 0;
}
