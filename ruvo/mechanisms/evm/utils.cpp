/*
 * Implements the EVM helpers declared in the header: random nonces built on getrandom, hex and
 * address text, EIP-55 checksums, decimal parsing into GMP integers and validity windows. Both
 * nonce forms draw 32 bytes through one private helper that calls ReadSecureRandom, and
 * ChecksumAddress builds its text with BytesToHex and then changes the case of letters in that
 * text.
 */
#include "ruvo/mechanisms/evm/utils.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "vane/base/hex.h"
#include "vane/eip712/keccak.h"

namespace ruvo::evm {
namespace {

vane::Result<std::array<uint8_t, 32>> randomNonceBytes() {
  std::array<uint8_t, 32> bytes;
  if (auto ok = ReadSecureRandom(bytes); !ok) return vane::Wrap("failed to generate nonce", ok.error());
  return bytes;
}

}  // namespace

std::optional<mpz_class> ParseDecimalInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  mpz_class value;
  // Nineteen digits stay below 10^19, under the 2^64 limit of about 1.8×10^19, so the loop cannot
  // overflow; "12" gives 1*10+2 = 12.
  if (text.size() <= 19) {  // fits in 64 bits: no text copy for GMP
    uint64_t small = 0;
    for (char c : text) small = small * 10 + static_cast<uint64_t>(c - '0');
    value = static_cast<unsigned long>(small);
  } else {
    // The digits are checked, so GMP only sees plain decimal text.
    mpz_set_str(value.get_mpz_t(), std::string(text).c_str(), 10);
  }
  // The sign is applied last, so "-0" and "+0" both give zero.
  if (negative) value = -value;
  return value;
}

vane::Status ReadSecureRandom(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    // getrandom may write fewer bytes than asked, so the loop advances by what was written and
    // asks again for the rest.
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return vane::Fail("secure random source: " + std::generic_category().message(errno));
    }
    filled += static_cast<size_t>(n);
  }
  return {};
}

int64_t UnixNow() {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return now.time_since_epoch().count();
}

vane::Result<std::string> CreateNonce() {
  VANE_TRY(const auto bytes, randomNonceBytes());
  return BytesToHex(bytes);
}

vane::Result<std::string> CreatePermit2Nonce() {
  VANE_TRY(const auto bytes, randomNonceBytes());
  mpz_class value;
  // One-byte words, most significant first, so the bytes read as a big-endian number; leading zero
  // bytes only make it smaller, e.g. 31 zero bytes then 01 give "1".
  mpz_import(value.get_mpz_t(), bytes.size(), 1, 1, 1, 0, bytes.data());
  return value.get_str(10);
}

std::string NormalizeAddress(std::string_view address) {
  std::string lower(address);
  // Lower-casing first turns a leading "0X" into "0x", so the one strip below handles both; "0XAB"
  // becomes "0xab", and empty input gives "0x".
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  std::string_view rest = lower;
  if (rest.starts_with("0x")) rest.remove_prefix(2);
  std::string out = "0x";
  out.append(rest);
  return out;
}

bool IsValidAddress(std::string_view address) {
  if (address.starts_with("0x")) address.remove_prefix(2);
  return address.size() == 40 && vane::hex::AllDigits(address);
}

vane::Result<Bytes> HexToBytes(std::string_view hexStr) {
  if (hexStr.starts_with("0x")) hexStr.remove_prefix(2);
  // Every character is checked before the length, so "0xg" reports 'g' rather than an odd count.
  for (char c : hexStr) {
    if (vane::hex::DigitValue(c) < 0) {
      unsigned char u = static_cast<unsigned char>(c);
      char shown[8];
      if (u >= 0x20 && u < 0x7f) {
        std::snprintf(shown, sizeof shown, "'%c'", c);
      } else {
        std::snprintf(shown, sizeof shown, "0x%02x", u);
      }
      return vane::Fail(std::string("invalid hex character ") + shown);
    }
  }
  if (hexStr.size() % 2 != 0) return vane::Fail("odd number of hex digits");
  Bytes out(hexStr.size() / 2);
  vane::hex::Decode(hexStr, out);  // every digit is checked above
  return out;
}

std::string BytesToHex(std::span<const uint8_t> data) {
  std::string out(2 + 2 * data.size(), '0');
  out[1] = 'x';
  for (size_t i = 0; i < data.size(); ++i) {
    out[2 + 2 * i] = vane::hex::kDigits[data[i] >> 4];
    out[3 + 2 * i] = vane::hex::kDigits[data[i] & 0x0f];
  }
  return out;
}

std::string ChecksumAddress(std::span<const uint8_t, 20> address) {
  std::string text = BytesToHex(address);
  vane::eip712::Hash hash = vane::eip712::Keccak256(std::string_view(text).substr(2));
  for (size_t i = 0; i < 40; ++i) {
    char& c = text[2 + i];
    // Digit i takes nibble i of the hash: for even i the high half of byte i/2, for odd i the low
    // half, so i=3 uses hash[1] & 0x0f.
    uint8_t nibble = i % 2 == 0 ? hash[i / 2] >> 4 : hash[i / 2] & 0x0f;
    // Decimal digits are left as they are; only the letters a to f can become upper case.
    if (c >= 'a' && nibble >= 8) c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

ValidityWindow CreateValidityWindow(std::chrono::nanoseconds duration) {
  int64_t now = UnixNow();
  // Truncates toward zero: 90.7 s gives 90, so with now = 1000 the window runs from 970 to 1090.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  ValidityWindow window{mpz_class(static_cast<long>(now)), mpz_class(static_cast<long>(now))};
  window.ValidAfter -= 30;
  window.ValidBefore += static_cast<long>(seconds);
  return window;
}

}  // namespace ruvo::evm
