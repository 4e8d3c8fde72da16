#include "vane/base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

static_assert(vane::utf8::Next("\xE2\x80\x8B").cp == 0x200B, "usable at compile time");

// Each sequence against Unicode's rule: well-formed ones with their code
// point, ill-formed ones cut at their maximal subpart (the replacement
// examples of Unicode's chapter 3 among them).
TEST(Utf8Next, WellFormedSequencesAndMaximalSubparts) {
  const struct {
    std::string_view text;
    size_t length;
    char32_t cp;  // when valid
    bool valid, truncated;
  } cases[] = {
      {"a", 1, 'a', true, false},
      {"\0x"sv, 1, 0, true, false},
      {"\x7F", 1, 0x7F, true, false},
      {"\xC2\x80", 2, 0x80, true, false},
      {"\xDF\xBF", 2, 0x7FF, true, false},
      {"\xE0\xA0\x80", 3, 0x800, true, false},
      {"\xED\x9F\xBF", 3, 0xD7FF, true, false},  // the last before the surrogates
      {"\xEE\x80\x80", 3, 0xE000, true, false},  // the first after them
      {"\xEF\xBF\xBD", 3, 0xFFFD, true, false},
      {"\xF0\x90\x80\x80", 4, 0x10000, true, false},
      {"\xF0\x9F\x98\x80!", 4, 0x1F600, true, false},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, true, false},
      // Ill formed.
      {"\x80", 1, 0, false, false},  // a lone continuation byte
      {"\xBF\x80", 1, 0, false, false},
      {"\xC0\xAF", 1, 0, false, false},  // overlong "/": C0 and C1 never lead
      {"\xC1\xBF", 1, 0, false, false},
      {"\xE0\x80\xAF", 1, 0, false, false},      // overlong: E0 wants A0..BF next
      {"\xED\xA0\x80", 1, 0, false, false},      // a surrogate: ED wants 80..9F next
      {"\xF0\x80\x80\xAF", 1, 0, false, false},  // overlong: F0 wants 90..BF next
      {"\xF4\x90\x80\x80", 1, 0, false, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 1, 0, false, false},  // F5..FF never lead
      {"\xFF", 1, 0, false, false},
      {"\xE2\x82"
       "a",
       2, 0, false, false},  // a sequence broken by a byte that starts anew
      {"\xF0\x9F\x98"
       "a",
       3, 0, false, false},
      {"\xC2\xC2\x80", 1, 0, false, false},
      // Cut short by the end of the text.
      {"\xC2", 1, 0, false, true},
      {"\xE2\x82", 2, 0, false, true},
      {"\xF0\x9F\x98", 3, 0, false, true},
      {"\xED", 1, 0, false, true},  // whatever it would have been
  };
  for (const auto& c : cases) {
    const vane::utf8::Step step = vane::utf8::Next(c.text);
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(step.length, c.length);
    EXPECT_EQ(step.valid, c.valid);
    EXPECT_EQ(step.truncated, c.truncated);
    if (c.valid) {
      EXPECT_EQ(static_cast<uint32_t>(step.cp), static_cast<uint32_t>(c.cp));
    }
  }
}

// Encoding is the inverse of decoding at each length's ends; a surrogate is
// written as it stands (a lone \ud800 escape decodes to it before it is replaced).
TEST(Utf8Encode, RoundTripsAndWritesSurrogatesAsTheyStand) {
  for (const char32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu, 0x200Bu}) {
    std::string text;
    vane::utf8::Append(text, cp);
    const vane::utf8::Step step = vane::utf8::Next(text);
    EXPECT_TRUE(step.valid) << std::hex << static_cast<uint32_t>(cp);
    EXPECT_EQ(step.length, text.size());
    EXPECT_EQ(static_cast<uint32_t>(step.cp), static_cast<uint32_t>(cp));
  }
  std::string surrogate;
  vane::utf8::Append(surrogate, 0xD800);
  EXPECT_EQ(surrogate, "\xED\xA0\x80");
}

TEST(Utf8DefaultIgnorable, TheRangesAndTheirNeighbours) {
  const char32_t ignorable[] = {0xAD,    0x34F,   0x61C,   0x115F,  0x1160,  0x17B4,  0x17B5,  0x180B,  0x180F,
                                0x200B,  0x200D,  0x200F,  0x202A,  0x202E,  0x2060,  0x2065,  0x206F,  0x3164,
                                0xFE00,  0xFE0F,  0xFEFF,  0xFFA0,  0xFFF0,  0xFFF8,  0x1BCA0, 0x1BCA3, 0x1D173,
                                0x1D17A, 0xE0000, 0xE0001, 0xE0020, 0xE007F, 0xE0100, 0xE01EF, 0xE0FFF};
  const char32_t drawn[] = {0x0,    'a',    0xA0,    0xAC,    0xAE,    0x34E,   0x350,   0x61B,   0x61D,   0x115E,
                            0x1161, 0x17B3, 0x17B6,  0x180A,  0x1810,  0x200A,  0x2010,  0x2029,  0x202F,  0x205F,
                            0x2070, 0x3163, 0x3165,  0xFDFF,  0xFE10,  0xFEFE,  0xFF00,  0xFF9F,  0xFFA1,  0xFFEF,
                            0xFFF9, 0xFFFD, 0x1BC9F, 0x1BCA4, 0x1D172, 0x1D17B, 0x1F600, 0xDFFFF, 0xE1000, 0x10FFFF};
  for (const char32_t cp : ignorable) EXPECT_TRUE(vane::utf8::IsDefaultIgnorable(cp)) << static_cast<uint32_t>(cp);
  for (const char32_t cp : drawn) EXPECT_FALSE(vane::utf8::IsDefaultIgnorable(cp)) << static_cast<uint32_t>(cp);
}

}  // namespace
