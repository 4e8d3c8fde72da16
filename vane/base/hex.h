// Hexadecimal digits: the one rule for reading and writing them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vane::hex {

// The lower-case digits, indexed by their value.
inline constexpr char kDigits[] = "0123456789abcdef";

// The value of one hex digit of either case, or -1 when `c` is not one.
constexpr int DigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when every character of `text` is a hex digit (the empty text included).
constexpr bool AllDigits(std::string_view text) noexcept {
  for (char c : text) {
    if (DigitValue(c) < 0) return false;
  }
  return true;
}

// Decodes 2 * out.size() hex digits from the front of `text` into `out`, most
// significant digit first. False, with `out` partly written, when `text` is
// shorter or a digit is not one.
constexpr bool Decode(std::string_view text, std::span<uint8_t> out) noexcept {
  if (text.size() < 2 * out.size()) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = DigitValue(text[2 * i]), lo = DigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace vane::hex
