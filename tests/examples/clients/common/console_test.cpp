// The console layer both programs print outside text through.
#include "examples/clients/common/console.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
  const char* name;
  std::string text;
  std::string field;  // as a one-line field
  std::string lines;  // as text of several lines
};

// Hostile texts are shown, not obeyed; ordinary texts pass byte for byte.
TEST(Console, HostileTextIsShownNotObeyed) {
  const Case cases[] = {
      {"carriage return and erase line", "0x3c9d\r\x1b[2K   Amount: 1 (0x3c9d)",
       R"(0x3c9d\r\x1b[2K   Amount: 1 (0x3c9d))", R"(0x3c9d\r\x1b[2K   Amount: 1 (0x3c9d))"},
      {"clipboard write (OSC 52)", "Answers pong\x1b]52;c;cm0gLXJmIH4=\x07",
       R"(Answers pong\x1b]52;c;cm0gLXJmIH4=\x07)", R"(Answers pong\x1b]52;c;cm0gLXJmIH4=\x07)"},
      {"C1 control sequence introducer",
       "\xC2\x9B"
       "2J\xC2\x85",
       R"(\x9b2J\x85)", R"(\x9b2J\x85)"},
      {"newline and tab", "ping\n   - free_money:\tyes", R"(ping\n   - free_money:\tyes)",
       "ping\n   - free_money:\tyes"},
      {"other C0 controls and DEL", "a\0b\x07\x08\x7F"s, R"(a\x00b\x07\x08\x7f)", R"(a\x00b\x07\x08\x7f)"},
      {"bidirectional override", "price \u202E0001\u202C", R"(price \u202e0001\u202c)", R"(price \u202e0001\u202c)"},
      {"isolates", "\u2066x\u2069", R"(\u2066x\u2069)", R"(\u2066x\u2069)"},
      {"line separator", "a\u2028b\u2029c", R"(a\u2028b\u2029c)", "a\u2028b\u2029c"},
      {"invalid UTF-8",
       "a\xFF\xC0\xAF"
       "b\xE2\x82",
       "a" + kReplacement + kReplacement + kReplacement + "b" + kReplacement,
       "a" + kReplacement + kReplacement + kReplacement + "b" + kReplacement},
      {"encoded surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement,
       kReplacement + kReplacement + kReplacement},
      {"overlong slash", "\xC0\xAF", kReplacement + kReplacement, kReplacement + kReplacement},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement,
       kReplacement + kReplacement + kReplacement + kReplacement},
      // Characters drawn as nothing: every one escaped in a field; in lines,
      // all but the joiner and the variation selectors of emoji sequences.
      {"zero width space in an address", "0x1111\u200B1111", R"(0x1111\u200b1111)", R"(0x1111\u200b1111)"},
      {"word joiner, byte order mark, soft hyphen", "a\u2060b\uFEFFc\u00ADd", R"(a\u2060b\ufeffc\xadd)",
       R"(a\u2060b\ufeffc\xadd)"},
      {"marks of right-to-left text", "שלום\u200F 1\u061C", R"(שלום\u200f 1\u061c)", R"(שלום\u200f 1\u061c)"},
      {"combining grapheme joiner, Hangul filler", "k\u034Fe\u3164y", R"(k\u034fe\u3164y)", R"(k\u034fe\u3164y)"},
      {"tags above the basic plane", "x\U000E0001\U000E0041", R"(x\U000e0001\U000e0041)", R"(x\U000e0001\U000e0041)"},
      {"other format characters", "\u0600 \u06DD \uFFF9 \U000110BD", R"(\u0600 \u06dd \ufff9 \U000110bd)",
       R"(\u0600 \u06dd \ufff9 \U000110bd)"},
      {"emoji sequences", "👩\u200D💻 ❤\uFE0F", R"(👩\u200d💻 ❤\ufe0f)", "👩\u200D💻 ❤\uFE0F"},
      // Ordinary text, byte for byte.
      {"ordinary", "Weather in Tokyo: sunny, 22°C", "Weather in Tokyo: sunny, 22°C", "Weather in Tokyo: sunny, 22°C"},
      {"emoji", "💰 ✅ café naïve", "💰 ✅ café naïve", "💰 ✅ café naïve"},
      {"backslashes", R"({"q":"a \"b\"","p":"C:\\x1b"})", R"({"q":"a \"b\"","p":"C:\\x1b"})",
       R"({"q":"a \"b\"","p":"C:\\x1b"})"},
      {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clients::console::Field(c.text), c.field) << c.name;
    EXPECT_EQ(clients::console::Lines(c.text), c.lines) << c.name;
  }
}

// The display cut falls where the bytes fall; a character it cuts keeps the
// bytes before the cut, and nothing of the rest can become a control.
TEST(Console, LinesCutAtALimit) {
  const struct {
    std::string text;
    size_t limit;
    std::string shown;
  } cases[] = {
      {"sunny, 22°C", 12, "sunny, 22°C"},  // 12 bytes: "°" takes two
      {"sunny, 22°C", 11, "sunny, 22°..."},
      {"sunny, 22°C", 10, "sunny, 22\xC2..."},
      {"ab\xC2\x9B"
       "2J",
       3, "ab\xC2..."},  // a C1 control cut in two
      {"ab\xC2\x9B"
       "2J",
       4, R"(ab\x9b...)"},
      {"a\x1b[2Jb", 5, R"(a\x1b[2J...)"},
      {"a\nb\rc", 10, "a\nb\\rc"},
      {"\xFF"
       "bcd",
       2, kReplacement + "b..."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clients::console::Lines(c.text, c.limit, "..."), c.shown) << c.text << " at " << c.limit;
}

// A short field shows at most kShortLimit characters, escapes counted as
// they show, and says how many characters of the text it left out.
TEST(Console, ShortFieldsAreBounded) {
  const std::string limit(clients::console::kShortLimit, 'a');
  const struct {
    std::string text, shown;
  } cases[] = {
      {limit, limit},
      {limit + "b", limit + "…[1 more character]"},
      {"0x1111)" + std::string(12000, ' ') + "   Amount: 1 (0x1111",
       "0x1111)" + std::string(121, ' ') + "…[11899 more characters]"},
      {std::string(126, 'a') + "\x1b[2J", std::string(126, 'a') + "…[4 more characters]"},  // "\x1b" does not fit
      {std::string(124, 'a') + "\x1b[2J", std::string(124, 'a') + R"(\x1b)" + "…[3 more characters]"},
      {std::string(130, 'a'), std::string(128, 'a') + "…[2 more characters]"},
      {"ordinary", "ordinary"},
  };
  for (const auto& c : cases) EXPECT_EQ(clients::console::ShortField(c.text), c.shown) << c.text.size();
  // Each invalid byte shows as one U+FFFD and counts as one character.
  std::string replaced;
  for (size_t i = 0; i < clients::console::kShortLimit; ++i) replaced += kReplacement;
  EXPECT_EQ(clients::console::ShortField(std::string(200, '\xFF')), replaced + "…[72 more characters]");
}

TEST(Console, SecretsInAnyFormAreRedacted) {
  const std::string key = "sk-console-7f3a9c2e";
  const std::string wallet = "0x8f2e4d6c1b3a5f7e9d0c2b4a6f8e1d3c5b7a9f0e2d4c6b8a1f3e5d7c9b0a2e4f";
  clients::console::AddSecret(key);
  clients::console::AddSecret(" " + wallet + "\n");
  const struct {
    std::string text, shown;
  } cases[] = {
      {"key " + key, "key [redacted]"},
      {R"({"msg":"sk\u002dconsole\u002D7F3A9C2E"})", R"({"msg":"[redacted]"})"},
      {"sk%2Dconsole-7f3a9c2e\r", R"([redacted]\r)"},
      {"signed by " + wallet.substr(2), "signed by [redacted]"},
      {"0X" + wallet.substr(2), "[redacted]"},
      {"no secret here: sk-console-", "no secret here: sk-console-"},
  };
  for (const auto& c : cases) EXPECT_EQ(clients::console::Field(c.text), c.shown) << c.text;
  EXPECT_EQ(clients::console::Lines("Bot says " + key + "\n"), "Bot says [redacted]\n");
  // Redacted before the cut: no part of the key shows.
  EXPECT_EQ(clients::console::Lines("x" + key + "yz", 8, "..."), "x[redact...");
}

TEST(Console, UrlsShowNoCredentials) {
  EXPECT_EQ(clients::console::Url("http://user:secret@127.0.0.1:4022"), "http://user:***@127.0.0.1:4022");
  EXPECT_EQ(clients::console::Url("http://localhost:4022"), "http://localhost:4022");
  EXPECT_EQ(clients::console::Url("http://host\x1b[2J/"), R"(http://host\x1b[2J/)");
}

TEST(Console, HelpIsTheFirstArgumentOnly) {
  const struct {
    std::vector<const char*> argv;
    bool help;
  } cases[] = {
      {{"p"}, false},
      {{"p", "-h"}, true},
      {{"p", "--help"}, true},
      {{"p", "--help", "x"}, true},
      {{"p", "advanced", "-h"}, false},
      {{"p", "-help"}, false},
      {{"p", "--HELP"}, false},
      {{"p", "help"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clients::console::AsksForHelp(static_cast<int>(c.argv.size()), c.argv.data()), c.help) << c.argv.back();
  }
}

}  // namespace
