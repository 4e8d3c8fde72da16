#include "examples/clients/common/console.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "vane/base/hex.h"
#include "vane/base/utf8.h"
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

// Format characters (general category Cf) that are not default-ignorable:
// they change how the text around them is drawn, or draw a sign of their own.
bool IsOtherFormat(char32_t cp) {
  return (cp >= 0x600 && cp <= 0x605) || cp == 0x6DD || cp == 0x70F || (cp >= 0x890 && cp <= 0x891) || cp == 0x8E2 ||
         (cp >= 0xFFF9 && cp <= 0xFFFB) || cp == 0x110BD || cp == 0x110CD || (cp >= 0x13430 && cp <= 0x1343F);
}

// Whether a character of the text is shown as an escape rather than written.
bool Escaped(char32_t cp, Breaks breaks) {
  if (cp == '\n' || cp == '\t') return breaks == Breaks::kShown;
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;           // C0, DEL, C1
  if (cp == 0x2028 || cp == 0x2029) return breaks == Breaks::kShown;  // line and paragraph separators
  if (cp < 0xAD) return false;
  if (vane::utf8::IsDefaultIgnorable(cp)) {
    // What emoji sequences are made of draws in a text of several lines: the
    // joiner (families, professions) and the variation selectors (❤️).
    const bool emoji = cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF);
    return breaks == Breaks::kShown || !emoji;
  }
  return IsOtherFormat(cp);
}

// Appends the escape that shows `cp`: "\n", "\r", "\t", "\xHH" up to U+00FF,
// "\uHHHH" up to U+FFFF and "\UHHHHHHHH" above.
void Escape(std::string& out, char32_t cp) {
  if (cp == '\n') {
    out += "\\n";
  } else if (cp == '\r') {
    out += "\\r";
  } else if (cp == '\t') {
    out += "\\t";
  } else {
    const int digits = cp < 0x100 ? 2 : cp < 0x10000 ? 4 : 8;
    out += digits == 2 ? "\\x" : digits == 4 ? "\\u" : "\\U";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += vane::hex::kDigits[cp >> shift & 0xF];
  }
}

// `text` (already redacted) with its controls escaped and ill-formed UTF-8
// replaced; `cut` keeps a sequence that the end of `text` cuts short as it
// is. When what is shown would pass `limit` characters, it stops before and
// says how many characters of `text` are left out.
std::string Show(std::string_view text, Breaks breaks, bool cut = false, size_t limit = std::string_view::npos) {
  std::string out;
  out.reserve(std::min(text.size(), limit));
  size_t shown = 0;  // characters written
  while (!text.empty()) {
    const vane::utf8::Step step = vane::utf8::Next(text);
    const size_t before = out.size();
    if (!step.valid) {
      out += step.truncated && cut ? text.substr(0, step.length) : vane::utf8::kReplacement;
      ++shown;
    } else if (Escaped(step.cp, breaks)) {
      Escape(out, step.cp);
      shown += out.size() - before;
    } else {
      out += text.substr(0, step.length);
      ++shown;
    }
    if (shown > limit) {
      out.resize(before);
      size_t left = 0;
      for (; !text.empty(); ++left) text.remove_prefix(vane::utf8::Next(text).length);
      return out + "…[" + std::to_string(left) + (left == 1 ? " more character]" : " more characters]");
    }
    text.remove_prefix(step.length);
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

std::string ShortField(std::string_view text) { return Show(Redacted(text), Breaks::kShown, false, kShortLimit); }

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
