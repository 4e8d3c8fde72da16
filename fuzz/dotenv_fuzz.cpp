// Parses arbitrary text as a dotenv file. What reads has well-formed names and
// values without NUL, and reads back unchanged when written out again; a byte
// order mark or CRLF line ends change nothing; an error names a line of the
// file and one of the parser's own messages, never text from the file.
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vane/dotenv/dotenv.h"

namespace {

using Parsed = vane::Result<std::vector<std::pair<std::string, std::string>>>;

// A letter or underscore first, then letters, digits, underscores or dots; e.g. "A.b_1" passes,
// while "1A" and "" fail.
bool IsName(std::string_view name) {
  const auto start = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty() || !start(name[0])) return false;
  for (char c : name.substr(1)) {
    if (!start(c) && !(c >= '0' && c <= '9') && c != '.') return false;
  }
  return true;
}

// True only for "line N: message" where N is positive, no greater than the text's size plus one,
// and the message is exactly one of the parser's six, so no file text can appear in it.
bool IsOwnError(const vane::Error& error, std::string_view text) {
  static constexpr std::array<std::string_view, 6> kMessages = {"invalid variable name",
                                                                "missing '=' after the variable name",
                                                                "NUL byte in value",
                                                                "unterminated double-quoted value",
                                                                "unterminated single-quoted value",
                                                                "unexpected text after the closing quote"};
  std::string_view rest = error.Text();
  if (!rest.starts_with("line ")) return false;
  rest.remove_prefix(5);
  size_t line = 0, digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
    line = line * 10 + static_cast<size_t>(rest[digits++] - '0');
    // Checked after each digit: a text of k bytes has at most k+1 lines, and the early stop keeps
    // a long digit run from overflowing the accumulator.
    if (line > text.size() + 1) return false;
  }
  if (digits == 0 || line == 0 || !rest.substr(digits).starts_with(": ")) return false;
  rest.remove_prefix(digits + 2);
  for (std::string_view m : kMessages) {
    if (rest == m) return true;
  }
  return false;
}

// Two results match when both hold equal assignment lists in the same order, or both fail with the
// same text, including the same line number.
bool Same(const Parsed& a, const Parsed& b) {
  if (a.has_value() != b.has_value()) return false;
  return a ? *a == *b : a.error().Text() == b.error().Text();
}

// Each assignment as NAME="value" with the escapes the parser decodes.
std::string Write(const std::vector<std::pair<std::string, std::string>>& assignments) {
  // Every value is double-quoted, so only backslash, quote, LF and CR need escapes and other bytes
  // pass unchanged; e.g. the value say "hi" is written as NAME="say \"hi\"".
  std::string out;
  for (const auto& [name, value] : assignments) {
    out += name;
    out += "=\"";
    for (char c : value) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
      }
    }
    out += "\"\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  const Parsed parsed = vane::dotenv::Parse(text);

  // Skipped when the text already starts with a mark, since a second one would be a different
  // input.
  if (!text.starts_with(kByteOrderMark) &&
      !Same(parsed, vane::dotenv::Parse(std::string(kByteOrderMark) + std::string(text)))) {
    std::abort();
  }
  // Only texts without any CR are converted, so each LF becomes CRLF and no CR already in the text
  // gets doubled.
  if (text.find('\r') == std::string_view::npos) {
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string_view("\r\n") : std::string_view(&c, 1);
    if (!Same(parsed, vane::dotenv::Parse(crlf))) std::abort();
  }
  if (!parsed) {
    if (!IsOwnError(parsed.error(), text)) std::abort();
    return 0;
  }
  for (const auto& [name, value] : *parsed) {
    if (!IsName(name) || value.find('\0') != std::string::npos) std::abort();
  }
  // Writing the parsed list out and parsing it again must give back the same names and values in
  // the same order.
  const Parsed again = vane::dotenv::Parse(Write(*parsed));
  if (!again || *again != *parsed) std::abort();
  return 0;
}
