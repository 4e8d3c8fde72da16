#include "vane/redact/redact.h"

#include <gtest/gtest.h>

namespace {

const std::string kKey = "sk-adv-7f3a";

TEST(RedactSecrets, FindsTheSecretInEveryEchoedForm) {
  const struct {
    const char* name;
    std::string text, want;
  } cases[] = {
      {"literal", "Bearer " + kKey + "!", "Bearer [redacted]!"},
      {"upper case", "BEARER SK-ADV-7F3A", "BEARER [redacted]"},
      {"JSON escapes", R"({"error":{"msg":"sk\u002dadv\u002D7f3a"}})", R"({"error":{"msg":"[redacted]"}})"},
      {"all escaped", R"(\u0073\u006B\u002d\u0061\u0064\u0076\u002d\u0037\u0066\u0033\u0061.)", "[redacted]."},
      {"percent", "token=sk%2dadv%2D7f3a&x=1", "token=[redacted]&x=1"},
      {"mixed", R"(sk%2Dadv\u002d7F3A)", "[redacted]"},
      {"JSON in JSON", R"("sk\\u002dadv-7f3a")", R"("[redacted]")"},
      {"percent of JSON", "sk%5Cu002dadv-7f3a", "[redacted]"},
      {"percent twice", "sk%252dadv-7f3a", "[redacted]"},
      {"twice", kKey + " and " + kKey, "[redacted] and [redacted]"},
      // Characters a terminal draws as nothing, inside the key in any view.
      {"zero width space", "Bearer sk-adv\u200B-7f3a!", "Bearer [redacted]!"},
      {"one after every character", "s\u200Bk\u2060-\u00ADa\uFEFFd\u200Ev\u034F-\u200B7\u200Bf\u200B3\u200Ba",
       "[redacted]"},
      {"several in a row", "sk-a\u200B\u200C\u200D\u2063dv-7f3a", "[redacted]"},
      {"around it, kept", "\u200Bsk-adv-7f3a\u200B", "\u200B[redacted]\u200B"},
      {"a tag above the basic plane", "sk-\U000E0020adv-7f3a", "[redacted]"},
      {"JSON-escaped", R"({"msg":"sk-adv\u200b-7f3a"})", R"({"msg":"[redacted]"})"},
      {"JSON-escaped tag, a surrogate pair", R"(sk-\udb40\udc20adv-7f3a)", "[redacted]"},
      {"percent-encoded", "sk-adv%E2%80%8B-7f3a", "[redacted]"},
      {"escaped and encoded", R"(sk%2D\u200badv-7f3a)", "[redacted]"},
  };
  for (const auto& c : cases) EXPECT_EQ(vane::redact::Secret(c.text, kKey), c.want) << c.name;
}

TEST(RedactSecrets, LeavesEverythingElse) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"no secret", "Incorrect API key provided: sk-adv-****"},
      {"a part of it", "sk-adv-7f3"},
      {"an escape cut short", R"(sk-adv-7f3\u006)"},
      {"not an escape", R"(sk-adv-7f3\x61 50% \q)"},
      {"split by a blank", "sk-adv- 7f3a"},
      {"split by a character that draws", "sk-adv\u00A0-7f3a"},
      {"split by a lone high surrogate escape", R"(sk-\udb40adv-7f3a)"},
      {"split by a broken sequence", "sk-adv\xE2\x80-7f3a"},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vane::redact::Secret(c.text, kKey), c.text) << c.name;
  EXPECT_EQ(vane::redact::Secret(kKey, ""), kKey);
  EXPECT_EQ(vane::redact::Secret(kKey, "\u200B"), kKey);  // nothing left to find
  EXPECT_EQ(vane::redact::Secret("sk-adv-7f3a", "sk-adv\u200B-7f3a"), "[redacted]");
}

// A hex key given with "0x" and without: matches of both merge into one span.
TEST(RedactSecrets, OverlappingSecretsMerge) {
  const std::string digits = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
  const std::string prefixed = "0x" + digits;
  const std::string_view secrets[] = {prefixed, digits, kKey};
  EXPECT_EQ(vane::redact::Secrets("key 0X" + digits + ", " + digits.substr(0, 10) + "; " + kKey, secrets),
            "key [redacted], " + digits.substr(0, 10) + "; [redacted]");
  EXPECT_EQ(vane::redact::Secrets(R"(\u0030x)" + digits, secrets), "[redacted]");
}

TEST(RedactUrlCredentials, MasksThePasswordOrALoneUser) {
  const struct {
    const char* url;
    const char* want;
  } cases[] = {
      {"http://user:secret@host:4022/mcp", "http://user:***@host:4022/mcp"},
      {"https://token@host/", "https://***@host/"},
      {"http://user:p@ss@host", "http://user:***@host"},
      {"user:secret@127.0.0.1:4022/v1", "user:***@127.0.0.1:4022/v1"},
      {"http://host/path?next=a@b#c@d", "http://host/path?next=a@b#c@d"},
      {"http://localhost:4022", "http://localhost:4022"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vane::redact::UrlCredentials(c.url), c.want) << c.url;
}

}  // namespace
