// Shows arbitrary bytes through the console layer. Whatever comes in, what is
// shown is well-formed UTF-8 without a control character (line feeds and tabs
// only in text of several lines), without a character drawn as nothing (in
// text of several lines, but for the joiner and variation selectors of emoji),
// and without the registered secret in plain letters of any case; a display
// cut leaves at most the first bytes of one character at its end, and a short
// field shows at most its limit and the mark that says what was cut.
#include <cstdlib>
#include <string>
#include <string_view>

#include "examples/clients/common/console.h"
#include "vane/base/utf8.h"

namespace {

constexpr std::string_view kSecret = "sk-fuzz-7f3a";

// Checks `s` as the console must show text; `cut` allows an unfinished
// character at the very end.
void Check(std::string_view s, bool breaks, bool cut) {
  std::string folded(s);
  for (char& c : folded) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (folded.find(kSecret) != std::string::npos) std::abort();
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if ((b < 0x20 && !(breaks && (b == '\n' || b == '\t'))) || b == 0x7F) std::abort();
      ++i;
      continue;
    }
    const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (b < 0xC2 || b > 0xF4) std::abort();
    if (i + n > s.size()) {
      if (!cut) std::abort();
      return;  // an unfinished character can only end the text
    }
    char32_t cp = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) std::abort();
      cp = cp << 6 | (c & 0x3F);
    }
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp <= 0x9F) std::abort();
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) std::abort();
    const bool emoji = cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF);
    if (vane::utf8::IsDefaultIgnorable(cp) && !(breaks && emoji)) std::abort();
    if (!breaks && (cp == 0x2028 || cp == 0x2029)) std::abort();
    i += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (clients::console::AddSecret(kSecret), true);
  (void)registered;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Check(clients::console::Field(text), false, false);
  Check(clients::console::Lines(text), true, false);
  // The cut falls where the first byte says; "..." follows only a cut text.
  const size_t limit = size == 0 ? 0 : data[0] % 64;
  const std::string shown = clients::console::Lines(text, limit, "...");
  if (shown.ends_with("...")) {
    Check(std::string_view(shown).substr(0, shown.size() - 3), true, true);
  } else {
    Check(shown, true, false);
  }
  Check(clients::console::Url(text), false, false);
  const std::string brief = clients::console::ShortField(text);
  Check(brief, false, false);
  size_t characters = 0;
  for (const char c : brief) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (characters > clients::console::kShortLimit + std::string_view("…[18446744073709551615 more characters]").size())
    std::abort();
  return 0;
}
