/*
 * Tests BodySink, which keeps a response body up to a byte limit, and Excerpt, which turns text
 * into one short line. Feed drives the sink through its static Write callback the way curl calls
 * it: item size 1, the chunk length as the count, and the sink as the user pointer. Each table
 * case checks the bytes taken per write, the kept body and the overflow flag, then checks that
 * Clear resets both.
 */
#include "vane/http/curl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vane::http::BodySink;

// Feeds `chunks` to the sink as curl would; the count of bytes each write took.
std::vector<size_t> Feed(BodySink& sink, const std::vector<std::string>& chunks) {
  std::vector<size_t> taken;
  // Curl ends the transfer when a write callback returns fewer bytes than it was given, so each
  // returned count is what decides whether curl goes on.
  for (std::string chunk : chunks) taken.push_back(BodySink::Write(chunk.data(), 1, chunk.size(), &sink));
  return taken;
}

// With the limit of 5, "one byte past" takes "abc" (3), but "def" would make 6, so it returns 0
// and the body stays "abc". Under kKeepStart the same write reports all 3 bytes, so the transfer
// continues while only "de" is kept.
TEST(HttpBodySink, KeepsUpToTheLimitAndThenFailsOrKeepsTheStart) {
  const struct {
    const char* name;
    BodySink::Overflow overflow;
    std::vector<std::string> chunks;
    std::vector<size_t> taken;  // 0 ends the transfer
    std::string body;
    bool overflowed;
  } cases[] = {
      {"exactly the limit", BodySink::Overflow::kFail, {"abc", "de"}, {3, 2}, "abcde", false},
      {"one byte past", BodySink::Overflow::kFail, {"abc", "def"}, {3, 0}, "abc", true},
      {"one chunk past", BodySink::Overflow::kFail, {"abcdef"}, {0}, "", true},
      {"start kept", BodySink::Overflow::kKeepStart, {"abc", "def", "gh"}, {3, 3, 2}, "abcde", true},
      {"start kept, at the limit", BodySink::Overflow::kKeepStart, {"abcde"}, {5}, "abcde", false},
  };
  for (const auto& c : cases) {
    BodySink sink(5, c.overflow);
    EXPECT_EQ(Feed(sink, c.chunks), c.taken) << c.name;
    EXPECT_EQ(sink.Body(), c.body) << c.name;
    EXPECT_EQ(sink.Overflowed(), c.overflowed) << c.name;
    // After an overflow, Clear must reset both the body and the flag, so that the next 2 bytes fit
    // under the full limit again.
    sink.Clear();
    EXPECT_EQ(Feed(sink, {"xy"}), std::vector<size_t>{2}) << c.name << ": after Clear";
    EXPECT_EQ(sink.Body(), "xy") << c.name;
    EXPECT_FALSE(sink.Overflowed()) << c.name;
  }
}

TEST(HttpExcerpt, OneTrimmedLineCutAtACharacterBoundary) {
  const struct {
    std::string text;
    size_t max;
    std::string want;
  } cases[] = {
      {"  Bad\r\ngateway\x7f\t ", 100, "Bad  gateway"},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcdef..."},
      {"abcd\xC3\xA9z", 5, "abcd..."},  // é would be cut in two
      {"\n\n", 10, ""},
  };
  // max limits the kept text, and "..." is added after it. For "abcd\xC3\xA9z" with max 5, byte 5
  // would split é, so only "abcd" is kept.
  for (const auto& c : cases) EXPECT_EQ(vane::http::Excerpt(c.text, c.max), c.want) << c.text;
}

}  // namespace
