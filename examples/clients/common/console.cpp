#include "examples/clients/common/console.h"

#include <cstdio>
#include <vector>

#include "vane/base/hex.h"
#include "vane/redact/redact.h"
#include "vane/settings.h"

namespace clients::console {
namespace {

// The secrets registered so far, each in every form AddSecret derives.
std::vector<std::string>& Registered() {
  static std::vector<std::string> secrets;
  return secrets;
}

std::string Redacted(std::string_view text) {
  const std::vector<std::string>& secrets = Registered();
  if (secrets.empty()) return std::string(text);
  const std::vector<std::string_view> views(secrets.begin(), secrets.end());
  return vane::redact::Secrets(text, views);
}

enum class Breaks { kShown, kKept };

void Escape(std::string& out, char32_t cp) {
  if (cp == '\n') {
    out += "\\n";
  } else if (cp == '\r') {
    out += "\\r";
  } else if (cp == '\t') {
    out += "\\t";
  } else if (cp < 0x100) {
    out += "\\x";
    out += vane::hex::kDigits[cp >> 4];
    out += vane::hex::kDigits[cp & 0xF];
  } else {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += vane::hex::kDigits[cp >> shift & 0xF];
  }
}

// Whether a character of the text is shown as an escape rather than written.
bool Escaped(char32_t cp, Breaks breaks) {
  if (cp == '\n' || cp == '\t') return breaks == Breaks::kShown;
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;  // C0, DEL, C1
  if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))
    return true;                                                      // bidi embeddings, overrides, isolates
  if (cp == 0x2028 || cp == 0x2029) return breaks == Breaks::kShown;  // line and paragraph separators
  return false;
}

// The length of the well-formed UTF-8 sequence at the start of `s` (not
// empty), with its code point in `cp`; otherwise minus the length of its
// maximal ill-formed part (Unicode's rule for replacing ill-formed input),
// and `truncated` tells whether that part only lacks the bytes after the end.
int Sequence(std::string_view s, char32_t& cp, bool& truncated) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  truncated = false;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  cp = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if (static_cast<size_t>(i) >= s.size()) {
      truncated = true;
      return -i;
    }
    const unsigned char b = byte(i);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return -i;
    cp = cp << 6 | (b & 0x3F);
  }
  return length;
}

// `text` (already redacted) with its controls escaped and ill-formed UTF-8
// replaced; `cut` keeps a sequence that the end of `text` cuts short as it is.
std::string Show(std::string_view text, Breaks breaks, bool cut = false) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    bool truncated = false;
    const int n = Sequence(text, cp, truncated);
    const size_t length = static_cast<size_t>(n < 0 ? -n : n);
    if (n < 0) {
      out += truncated && cut ? text.substr(0, length) : std::string_view("\xEF\xBF\xBD");
    } else if (Escaped(cp, breaks)) {
      Escape(out, cp);
    } else {
      out += text.substr(0, length);
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace

void Print(std::string_view text) {
  // An empty view may hold a null pointer, which fwrite must not be given.
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PrintLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  Print(text);
}

void AddSecret(std::string_view secret) {
  auto& secrets = Registered();
  const auto add = [&](std::string_view form) {
    if (!form.empty()) secrets.emplace_back(form);
  };
  add(secret);
  const size_t first = secret.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return;
  std::string_view trimmed = secret.substr(first, secret.find_last_not_of(" \t\r\n") - first + 1);
  if (trimmed.size() != secret.size()) add(trimmed);
  if (trimmed.starts_with("0x") || trimmed.starts_with("0X")) add(trimmed.substr(2));
}

std::string Field(std::string_view text) { return Show(Redacted(text), Breaks::kShown); }

std::string Lines(std::string_view text) { return Show(Redacted(text), Breaks::kKept); }

std::string Lines(std::string_view text, size_t limit, std::string_view more) {
  const std::string redacted = Redacted(text);
  if (redacted.size() <= limit) return Show(redacted, Breaks::kKept);
  return Show(std::string_view(redacted).substr(0, limit), Breaks::kKept, true).append(more);
}

std::string Url(std::string_view url) { return Field(vane::redact::UrlCredentials(url)); }

bool AsksForHelp(int argc, const char* const* argv) {
  if (argc < 2) return false;
  const std::string_view first = argv[1];
  return first == "-h" || first == "--help";
}

void PrintUsage(std::string_view about, std::initializer_list<Setting> more) {
  constexpr size_t kColumn = 19;  // where the meanings start
  std::string text(about);
  text += "\nSettings, from the environment or a .env file in the working directory:\n";
  const auto add = [&](const Setting& setting) {
    std::string line = "  " + std::string(setting.name);
    line.resize(kColumn, ' ');
    for (char c : setting.meaning) line += c == '\n' ? "\n" + std::string(kColumn, ' ') : std::string(1, c);
    text += line + "\n";
  };
  add({"EVM_PRIVATE_KEY", "the paying wallet's private key, 64 hex digits (required)"});
  add({"MCP_SERVER_URL", "the MCP server's http:// or https:// address\n(default " +
                             std::string(vane::settings::kDefaultServerUrl) + ")"});
  for (const Setting& setting : more) add(setting);
  text += "\nSee README.md for more.\n";
  Print(text);
}

}  // namespace clients::console
