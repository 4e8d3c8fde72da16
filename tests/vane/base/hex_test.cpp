/*
 * Checks the hex helpers. DigitValue maps each hex digit of either case to its value and every
 * other byte to -1. AllDigits accepts only strings made of such digits, the empty string included.
 * Decode fills a fixed-size byte array from pairs of digits, high half first, and fails on text
 * that is too short or holds a non-digit.
 */
#include "vane/base/hex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace {

// Fails the build, not just the test, if DigitValue stops being usable in a constant expression.
static_assert(vane::hex::DigitValue('f') == 15 && vane::hex::DigitValue('g') == -1, "usable at compile time");

TEST(HexDigitValue, DigitsOfEitherCaseAndTheirNeighbours) {
  const struct {
    char c;
    int want;
  } cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10},  {'f', 15},    {'A', 10},    {'F', 15},  // the digits' ends
      {'/', -1}, {':', -1}, {'`', -1},  {'g', -1},    {'@', -1},    {'G', -1},  // just outside them
      {'x', -1}, {' ', -1}, {'\0', -1}, {'\x80', -1}, {'\xff', -1},             // others, high bytes included
  };
  // Printing the char as an int shows failures on '\0' and high bytes, which would not print
  // readably as characters.
  for (const auto& c : cases) EXPECT_EQ(vane::hex::DigitValue(c.c), c.want) << static_cast<int>(c.c);
  EXPECT_TRUE(vane::hex::AllDigits("09afAF"));
  EXPECT_TRUE(vane::hex::AllDigits(""));
  EXPECT_FALSE(vane::hex::AllDigits("0x12"));
}

TEST(HexDecode, ReadsPairsMostSignificantFirstAndRefusesTheRest) {
  const struct {
    std::string_view text;
    bool ok;
    std::array<uint8_t, 3> want;
  } cases[] = {
      {"00ff7A", true, {0x00, 0xff, 0x7a}},
      {"Ab0c9Dtrailing", true, {0xab, 0x0c, 0x9d}},  // only 2 * out.size() digits are read
      {"00ff7", false, {}},                          // too short
      {"00fg7a", false, {}},                         // a non-digit in the low half
      {"00ff\x80"
       "a",
       false,
       {}},
  };
  for (const auto& c : cases) {
    std::array<uint8_t, 3> out{};
    ASSERT_EQ(vane::hex::Decode(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.text;
    }
  }
  // A zero-size output reads no digits, so empty text decodes successfully.
  std::array<uint8_t, 0> none;
  EXPECT_TRUE(vane::hex::Decode("", none));
}

}  // namespace
