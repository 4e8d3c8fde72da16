/*
 * Tests the EVM helpers the exact scheme relies on: strict decimal parsing, random nonces for
 * EIP-3009 and Permit2, address normalization, validation and EIP-55 checksums, hex conversion,
 * and validity windows built from one clock reading. Each test feeds edge inputs and pins the
 * exact text or value that comes back.
 */
#include "ruvo/mechanisms/evm/utils.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ruvo::evm {
namespace {

// No upper bound is enforced: 2^256 parses, and range is checked only when a value is hashed as
// uint256. Leading zeros and a plus sign are dropped, and "-0" becomes "0".
TEST(ParseDecimalInteger, AcceptsOnlySignAndDigits) {
  const std::pair<const char*, const char*> good[] = {
      {"0", "0"},
      {"007", "7"},
      {"+5", "5"},
      {"-0", "0"},
      {"-12", "-12"},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639936",
       "115792089237316195423570985008687907853269984665640564039457584007913129639936"},
  };
  for (auto [text, canonical] : good) {
    auto v = ParseDecimalInteger(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->get_str(), canonical);
  }
  // Rejected: empty text or a lone sign, surrounding whitespace, hex, separators, fractions,
  // exponents, doubled signs, a full-width digit and a trailing newline.
  for (const char* text : {"", "+", "-", " 1", "1 ", "0x10", "1_000", "1.5", "1e6", "++1", "+-1", "１", "1\n"}) {
    EXPECT_FALSE(ParseDecimalInteger(text)) << '"' << text << '"';
  }
}

// 32 bytes are written as "0x" plus 64 lower-case hex digits; two draws differing shows they are
// not fixed.
TEST(Nonces, CreateNonceIs32RandomBytesInHex) {
  auto a = CreateNonce().value(), b = CreateNonce().value();
  ASSERT_EQ(a.size(), 66u);
  EXPECT_TRUE(a.starts_with("0x"));
  EXPECT_TRUE(std::all_of(a.begin() + 2, a.end(), [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }));
  EXPECT_NE(a, b);
}

// At most 78 digits, the length of the largest uint256, with no leading zero except for "0"
// itself; 20 draws sample the format.
TEST(Nonces, Permit2NonceIsCanonicalDecimal) {
  for (int i = 0; i < 20; ++i) {
    std::string n = CreatePermit2Nonce().value();
    ASSERT_FALSE(n.empty());
    EXPECT_LE(n.size(), 78u);
    EXPECT_TRUE(std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) << n;
    EXPECT_TRUE(n == "0" || n[0] != '0') << n;
  }
  EXPECT_NE(CreatePermit2Nonce().value(), CreatePermit2Nonce().value());
}

// Normalizing does not validate: it lower-cases, turns "0X" into "0x" or adds "0x", so "" becomes
// "0x" and "0x0xAB" keeps its inner "0x".
TEST(Addresses, NormalizeAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"0xAbCdEf0123456789aBcDeF0123456789AbCdEf01", "0xabcdef0123456789abcdef0123456789abcdef01"},
      {"0XABCDEF0123456789ABCDEF0123456789ABCDEF01", "0xabcdef0123456789abcdef0123456789abcdef01"},
      {"abcdef0123456789abcdef0123456789abcdef01", "0xabcdef0123456789abcdef0123456789abcdef01"},
      {"0x0xAB", "0x0xab"},
      {"", "0x"},
      {"not an address", "0xnot an address"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(NormalizeAddress(in), out) << in;
}

// Exactly 40 hex digits of either case, with "0x" optional; an upper-case "0X" prefix is refused,
// unlike in NormalizeAddress.
TEST(Addresses, IsValidAddress) {
  const std::string digits = "AbCdEf0123456789aBcDeF0123456789AbCdEf01";
  EXPECT_TRUE(IsValidAddress("0x" + digits));
  EXPECT_TRUE(IsValidAddress(digits));
  EXPECT_FALSE(IsValidAddress("0X" + digits));
  EXPECT_FALSE(IsValidAddress("0x" + digits.substr(1)));
  EXPECT_FALSE(IsValidAddress("0x" + digits + "0"));
  EXPECT_FALSE(IsValidAddress("0x" + digits.substr(1) + "g"));
  EXPECT_FALSE(IsValidAddress(""));
}

TEST(Addresses, ChecksumAddressFollowsEip55) {
  for (const char* expected :
       {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
        "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb"}) {
    // Decoding then re-encoding must restore the mixed case, which carries the EIP-55 checksum.
    Bytes raw = HexToBytes(expected).value();
    ASSERT_EQ(raw.size(), 20u);
    EXPECT_EQ(ChecksumAddress(std::span<const uint8_t, 20>(raw.data(), 20)), expected);
  }
}

// The "0x" prefix is optional and only lower-case; digits may be either case. Errors name the
// offending character, with a non-printing one shown as a hex byte.
TEST(Hex, RoundTripAndErrors) {
  EXPECT_EQ(BytesToHex(Bytes{}), "0x");
  EXPECT_EQ(BytesToHex(Bytes{0x0a, 0xff}), "0x0aff");
  EXPECT_EQ(HexToBytes("0x").value(), Bytes{});
  EXPECT_EQ(HexToBytes("").value(), Bytes{});
  EXPECT_EQ(HexToBytes("0x0AfF").value(), (Bytes{0x0a, 0xff}));
  EXPECT_EQ(HexToBytes("0aff").value(), (Bytes{0x0a, 0xff}));
  const std::pair<const char*, const char*> bad[] = {
      {"0X0a", "invalid hex character 'X'"},  {"0x0x0a", "invalid hex character 'x'"},
      {"0xabc", "odd number of hex digits"},  {"0xab c", "invalid hex character ' '"},
      {"0xzzz", "invalid hex character 'z'"}, {"0x\x01", "invalid hex character 0x01"},
  };
  for (auto [in, error] : bad) EXPECT_EQ(HexToBytes(in).error().Text(), error) << in;
}

TEST(ValidityWindow, ComesFromOneClockReading) {
  using namespace std::chrono_literals;
  int64_t before = UnixNow();
  ValidityWindow w = CreateValidityWindow(3600s);
  int64_t after = UnixNow();
  // ValidAfter is 30 s before the reading and ValidBefore 3600 s after it.
  EXPECT_EQ(w.ValidBefore - w.ValidAfter, 3630);
  EXPECT_GE(w.ValidAfter + 30, before);
  EXPECT_LE(w.ValidAfter + 30, after);

  ValidityWindow fraction = CreateValidityWindow(1900ms);
  // Whole seconds only: 1900 ms counts as 1 s, so 30 + 1 = 31.
  EXPECT_EQ(fraction.ValidBefore - fraction.ValidAfter, 31);
  ValidityWindow negative = CreateValidityWindow(-10s);
  // A negative duration is kept: 30 - 10 = 20.
  EXPECT_EQ(negative.ValidBefore - negative.ValidAfter, 20);
}

}  // namespace
}  // namespace ruvo::evm
