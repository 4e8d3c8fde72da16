/*
 * Parses JSON text directly into an nlohmann tree through a recursive-descent Parser templated on
 * the tree type. Document skips surrounding whitespace, parses one value and requires that nothing
 * follows it. Value dispatches on the first byte to objects, arrays, strings, literals or numbers,
 * and all nested calls share one position. Each failing step records its message and byte offset
 * through Fault and returns false, and every caller passes that straight up. The first fault
 * recorded is therefore the one Document reports.
 */
#include "json/parser.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "json/wire.h"

namespace wire::detail {

// Lead bytes from 0x80 to 0xC1 and above 0xF4 are refused at once. This excludes two-byte overlong
// forms. The decoded code point then rules out three- and four-byte overlong forms, surrogates and
// anything above 0x10FFFF. A truncated sequence or a bad continuation byte also gives 0.
size_t Utf8SequenceLength(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t len;
  uint32_t cp;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, cp = b0 & 0x1Fu;
  else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, cp = b0 & 0x0Fu;
  else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, cp = b0 & 0x07u;
  else return 0;
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return len;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Escape passes at most 0x10FFFF and never a lone surrogate, so four bytes are always enough.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

template <class J>
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  vane::Result<J> Document() {
    J value;
    SkipBlanks();
    if (Value(value, 0)) {
      SkipBlanks();
      if (pos_ == s_.size()) return value;
      Fault("unexpected text after the value");
    }
    return vane::Fail("invalid JSON: " + std::string(fault_) + " at byte " + std::to_string(at_));
  }

 private:
  char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool AtEnd() const { return pos_ >= s_.size(); }

  void SkipBlanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  bool Fault(const char* what) {
    fault_ = what;
    at_ = pos_;
    return false;
  }

  // depth counts enclosing containers. Object and Array get one more than their caller, so a
  // top-level array is checked against kMaxDepth at depth 1.
  bool Value(J& out, int depth) {
    if (AtEnd()) return Fault("unexpected end of text");
    switch (s_[pos_]) {
      case '{': return Object(out, depth + 1);
      case '[': return Array(out, depth + 1);
      case '"': {
        std::string text;
        if (!String(text)) return false;
        out = J(std::move(text));
        return true;
      }
      case 't': return Literal("true", J(true), out);
      case 'f': return Literal("false", J(false), out);
      case 'n': return Literal("null", J(nullptr), out);
      default: return Number(out);
    }
  }

  bool Literal(std::string_view word, J value, J& out) {
    // Only the word itself is checked, so "trueX" passes here. The stray X is caught by the
    // caller's separator check or trailing-text check.
    if (s_.substr(pos_, word.size()) != word) return Fault("invalid literal");
    pos_ += word.size();
    out = std::move(value);
    return true;
  }

  bool Object(J& out, int depth) {
    if (depth > kMaxDepth) return Fault("nesting too deep");
    ++pos_;
    out = J::object();
    SkipBlanks();
    if (Peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      // This check runs again after every comma, so a trailing comma, as in {"a":1,}, fails here.
      if (Peek() != '"') return Fault("expected a member name");
      std::string key;
      if (!String(key)) return false;
      SkipBlanks();
      if (Peek() != ':') return Fault("expected ':'");
      ++pos_;
      SkipBlanks();
      J member;
      if (!Value(member, depth)) return false;
      // Assigning through operator[] replaces an earlier member of the same name, which is why the
      // last duplicate wins.
      out[std::move(key)] = std::move(member);
      SkipBlanks();
      if (Peek() == ',') {
        ++pos_;
        SkipBlanks();
      } else if (Peek() == '}') {
        ++pos_;
        return true;
      } else {
        return Fault("expected ',' or '}'");
      }
    }
  }

  bool Array(J& out, int depth) {
    if (depth > kMaxDepth) return Fault("nesting too deep");
    ++pos_;
    out = J::array();
    SkipBlanks();
    if (Peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      J item;
      if (!Value(item, depth)) return false;
      out.push_back(std::move(item));
      SkipBlanks();
      if (Peek() == ',') {
        ++pos_;
        SkipBlanks();
      } else if (Peek() == ']') {
        ++pos_;
        return true;
      } else {
        return Fault("expected ',' or ']'");
      }
    }
  }

  // Decodes the string that starts at the opening quote into `out`, sized once.
  bool String(std::string& out) {
    ++pos_;
    // The scan steps over the byte after each backslash, so an escaped quote never ends it. end is
    // the closing quote and bounds every later read, including escapes and UTF-8 checks.
    size_t end = pos_;
    while (end < s_.size() && s_[end] != '"') end += s_[end] == '\\' ? 2 : 1;
    if (end >= s_.size()) return Fault("unterminated string");
    out.reserve(end - pos_);
    while (pos_ < end) {
      size_t run = pos_;
      // Runs of plain ASCII are copied in one append. The loop stops at a backslash, a control
      // byte or the first byte of a multi-byte sequence.
      while (run < end) {
        const auto c = static_cast<unsigned char>(s_[run]);
        if (c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(s_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ == end) break;
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c < 0x20) return Fault("control character in string");
      if (c >= 0x80) {
        const size_t len = Utf8SequenceLength(s_.substr(pos_, end - pos_));
        if (len == 0) return Fault("invalid UTF-8 in string");
        out.append(s_.data() + pos_, len);
        pos_ += len;
        continue;
      }
      if (!Escape(out, end)) return false;
    }
    ++pos_;  // the closing quote
    return true;
  }

  // One escape sequence at the backslash, before `end` (the closing quote).
  bool Escape(std::string& out, size_t end) {
    ++pos_;
    const char kind = s_[pos_++];
    switch (kind) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      // Stepping back leaves the reported offset on the escape letter rather than past it.
      default: --pos_; return Fault("invalid escape");
    }
    uint32_t cp;
    if (!Hex4(cp, end)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return Fault("unpaired surrogate escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low;
      if (pos_ + 2 > end || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') return Fault("unpaired surrogate escape");
      pos_ += 2;
      if (!Hex4(low, end)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return Fault("unpaired surrogate escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(out, cp);
    return true;
  }

  bool Hex4(uint32_t& cp, size_t end) {
    if (pos_ + 4 > end) return Fault("invalid \\u escape");
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexValue(s_[pos_ + i]);
      if (digit < 0) return Fault("invalid \\u escape");
      cp = cp << 4 | static_cast<uint32_t>(digit);
    }
    pos_ += 4;
    return true;
  }

  bool Number(J& out) {
    const size_t start = pos_;
    bool integer = true;
    if (Peek() == '-') ++pos_;
    // A leading zero takes no more digits, so in "01" the 1 is left over and faults as trailing
    // text or a bad separator.
    if (Peek() == '0') {
      ++pos_;
    } else if (IsDigit(Peek())) {
      while (IsDigit(Peek())) ++pos_;
    } else {
      return Fault(pos_ == start ? "unexpected character" : "invalid number");
    }
    if (Peek() == '.') {
      integer = false;
      ++pos_;
      if (!IsDigit(Peek())) return Fault("invalid number");
      while (IsDigit(Peek())) ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      integer = false;
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!IsDigit(Peek())) return Fault("invalid number");
      while (IsDigit(Peek())) ++pos_;
    }
    const std::string_view token = s_.substr(start, pos_ - start);
    // Example: 18446744073709551615 fits uint64 and stays an integer. 18446744073709551616 makes
    // from_chars fail, so it continues below and becomes a double.
    if (integer) {
      // Integers that fit stay integers: signed when negative, unsigned otherwise.
      if (token.front() == '-') {
        int64_t v;
        if (std::from_chars(token.data(), token.data() + token.size(), v).ec == std::errc()) {
          out = J(v);
          return true;
        }
      } else {
        uint64_t v;
        if (std::from_chars(token.data(), token.data() + token.size(), v).ec == std::errc()) {
          out = J(v);
          return true;
        }
      }
    }
    // strtod needs a NUL-terminated string, and the token is a view into the larger text.
    const std::string copy(token);
    const double d = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(d)) {
      // A value such as 1e400 overflows to infinity. Resetting pos_ makes the fault point at the
      // number's first byte.
      pos_ = start;
      return Fault("number out of range");
    }
    out = J(d);
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  const char* fault_ = "";
  size_t at_ = 0;
};

}  // namespace

template <class J>
vane::Result<J> ParseJson(std::string_view text) {
  return Parser<J>(text).Document();
}

// Only these two tree types are instantiated here, so ParseJson with any other J will not link.
template vane::Result<nlohmann::json> ParseJson(std::string_view);
template vane::Result<nlohmann::ordered_json> ParseJson(std::string_view);

}  // namespace wire::detail
