// UTF-8: the one rule for reading it (well formed as Unicode defines it) and
// writing it, and the code points that are drawn as nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vane::utf8 {

// U+FFFD REPLACEMENT CHARACTER, which stands for each ill-formed part.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One step through UTF-8 text.
struct Step {
  size_t length;   // the bytes of the sequence; of an ill-formed one, its maximal subpart (at least 1)
  char32_t cp;     // the code point, when valid
  bool valid;      // well formed: no overlong form, no surrogate, nothing above U+10FFFF
  bool truncated;  // ill formed only because the text ends inside the sequence
};

// The sequence at the start of `s`, which must not be empty. An ill-formed
// sequence is cut at its maximal subpart, which stands for one U+FFFD as
// Unicode (and the WHATWG decoder) replace it.
constexpr Step Next(std::string_view s) noexcept {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, lead, true, false};
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, 0, false, false};
  }
  char32_t cp = lead & (0x7Fu >> length);
  for (size_t i = 1; i < length; ++i) {
    if (i >= s.size()) return {i, 0, false, true};
    const unsigned char b = byte(i);
    if (b < low || b > high) return {i, 0, false, false};
    low = 0x80, high = 0xBF;
    cp = cp << 6 | (b & 0x3Fu);
  }
  return {length, cp, true, false};
}

// Writes the UTF-8 form of `cp` (at most U+10FFFF) to `out` and returns its
// length. A surrogate is written as it stands, in three bytes.
constexpr size_t Encode(char32_t cp, char (&out)[4]) noexcept {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | cp >> 6);
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | cp >> 12);
    out[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | cp >> 18);
  out[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

inline void Append(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, Encode(cp, bytes));
}

// Whether `cp` is a default-ignorable code point (Unicode 15.1's
// Default_Ignorable_Code_Point): a character that a terminal draws as nothing,
// such as U+200B ZERO WIDTH SPACE, U+00AD SOFT HYPHEN or U+FEFF.
constexpr bool IsDefaultIgnorable(char32_t cp) noexcept {
  if (cp < 0xAD) return false;  // the usual case
  if (cp < 0x1000) return cp == 0xAD || cp == 0x34F || cp == 0x61C;
  if (cp < 0x2000)
    return (cp >= 0x115F && cp <= 0x1160) || (cp >= 0x17B4 && cp <= 0x17B5) || (cp >= 0x180B && cp <= 0x180F);
  if (cp < 0x3000)
    return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F);
  if (cp < 0xE0000)
    return cp == 0x3164 || (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF || cp == 0xFFA0 ||
           (cp >= 0xFFF0 && cp <= 0xFFF8) || (cp >= 0x1BCA0 && cp <= 0x1BCA3) || (cp >= 0x1D173 && cp <= 0x1D17A);
  return cp <= 0xE0FFF;  // tags, variation selectors 17 to 256 and the unassigned rest of the plane's start
}

}  // namespace vane::utf8
