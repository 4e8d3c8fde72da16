// The text a strict JSON reader reads as our lenient reader reads `s`: each
// maximal invalid UTF-8 subpart becomes U+FFFD, each unpaired surrogate escape
// \ufffd and each number beyond a double null (where our reader holds an
// infinity, which the writers write as null).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vane/base/utf8.h"

namespace fuzz {

inline bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code unit of the escape "\uXXXX" at `s[i]`, or -1.
inline long Escaped(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!IsHex(s[k])) return -1;
  }
  return std::strtol(std::string(s.substr(i + 2, 4)).c_str(), nullptr, 16);
}

inline bool IsNumberByte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// True when `t` is one whole JSON number.
inline bool IsJsonNumber(std::string_view t) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

inline std::string Mend(std::string_view s) {
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const auto step = vane::utf8::Next(s.substr(i));
      out += step.valid ? s.substr(i, step.length) : vane::utf8::kReplacement;
      i += step.length;
    } else if (in_string && c == '\\') {
      const long unit = Escaped(s, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const long low = Escaped(s, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          out += s.substr(i, 12);
          i += 12;
          continue;
        }
      }
      if (unit >= 0xD800 && unit <= 0xDFFF) {
        out += "\\ufffd";
        i += 6;
      } else {
        out += s.substr(i, std::min<size_t>(2, s.size() - i));
        i += 2;
      }
    } else if (!in_string && IsNumberByte(c)) {
      size_t end = i;
      while (end < s.size() && IsNumberByte(s[end])) ++end;
      const std::string token(s.substr(i, end - i));
      const bool huge = IsJsonNumber(token) && std::isinf(std::strtod(token.c_str(), nullptr));
      out += huge ? "null" : token;
      i = end;
    } else {
      if (c == '"') in_string = !in_string;
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace fuzz
