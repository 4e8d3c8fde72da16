#include "vane/mcp_client/sse.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

Events Parse(std::string_view stream, size_t max_event_bytes = 1 << 20) {
  vane::mcp::SseParser parser(max_event_bytes);
  std::vector<vane::mcp::SseEvent> out;
  EXPECT_TRUE(parser.Feed(stream, out).has_value());
  Events events;
  for (auto& e : out) events.emplace_back(e.Type, e.Data);
  return events;
}

TEST(SseParser, Framing) {
  const struct {
    const char* name;
    std::string_view stream;
    Events want;
  } cases[] = {
      {"endpoint then message",
       "event: endpoint\ndata: /messages?sessionId=1\n\nevent: message\ndata: {}\n\n",
       {{"endpoint", "/messages?sessionId=1"}, {"message", "{}"}}},
      {"no event field means message", "data: x\n\n", {{"message", "x"}}},
      {"CRLF line ends", "event: a\r\ndata: 1\r\n\r\n", {{"a", "1"}}},
      {"CR line ends", "event: a\rdata: 1\r\r", {{"a", "1"}}},
      {"data lines join with LF", "data: one\ndata: two\ndata:\n\n", {{"message", "one\ntwo\n"}}},
      {"only one blank after the colon is dropped",
       "data:  two blanks\ndata:none\n\n",
       {{"message", " two blanks\nnone"}}},
      {"comments and unknown fields are ignored",
       ": keep-alive\nid: 7\nretry: 10\nfoo: bar\ndata: x\n\n",
       {{"message", "x"}}},
      {"a line without colon is a field with an empty value", "data\ndata\n\n", {{"message", "\n"}}},
      {"the last event field wins", "event: a\nevent: b\ndata: x\n\n", {{"b", "x"}}},
      {"an event without data is not dispatched and forgets its type",
       "event: lost\n\ndata: x\n\n",
       {{"message", "x"}}},
      {"blank lines alone dispatch nothing", "\n\n\r\n", {}},
      {"an unfinished event is held back", "data: x\n\ndata: unfinished\n", {{"message", "x"}}},
      {"a leading byte order mark is skipped",
       "\xEF\xBB\xBF"
       "data: x\n\n",
       {{"message", "x"}}},
      {"a byte order mark later is data", "data: \xEF\xBB\xBFx\n\n", {{"message", "\xEF\xBB\xBFx"}}},
      {"field names are case-sensitive", "Data: x\nEVENT: y\ndata: z\n\n", {{"message", "z"}}},
      {"a longer name is not data", "database: x\ndata: y\n\n", {{"message", "y"}}},
      {"colons in the value stay", "data: a: b\n\n", {{"message", "a: b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.stream), c.want) << c.name;
}

// Any split of the stream into chunks gives the same events: CRLF pairs, the
// byte order mark and field names may all be cut in two.
TEST(SseParser, ChunkBoundariesDoNotMatter) {
  const std::string stream =
      "\xEF\xBB\xBF"
      "event: endpoint\r\ndata: /m?s=1\r\n\r\n: comment\rdata: {\"a\":1}\r\ndata: x\r\rdata:y\n\n";
  const Events want = {{"endpoint", "/m?s=1"}, {"message", "{\"a\":1}\nx"}, {"message", "y"}};
  for (size_t cut1 = 0; cut1 <= stream.size(); ++cut1) {
    for (size_t cut2 = cut1; cut2 <= stream.size(); ++cut2) {
      vane::mcp::SseParser parser(1 << 20);
      std::vector<vane::mcp::SseEvent> out;
      ASSERT_TRUE(parser.Feed(std::string_view(stream).substr(0, cut1), out));
      ASSERT_TRUE(parser.Feed(std::string_view(stream).substr(cut1, cut2 - cut1), out));
      ASSERT_TRUE(parser.Feed(std::string_view(stream).substr(cut2), out));
      Events got;
      for (auto& e : out) got.emplace_back(e.Type, e.Data);
      ASSERT_EQ(got, want) << "cuts at " << cut1 << " and " << cut2;
    }
  }
}

TEST(SseParser, EventLargerThanTheLimitFailsTheStream) {
  vane::mcp::SseParser parser(8);
  std::vector<vane::mcp::SseEvent> out;
  ASSERT_TRUE(parser.Feed("data: 1234567\n\n", out));  // 7 bytes and the LF: exactly at the limit
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Data, "1234567");

  // The limit holds across lines and chunks, for the type as well.
  auto grown = parser.Feed("event: abcd\ndata: 12", out);
  ASSERT_TRUE(grown);
  auto failed = parser.Feed("345\n\n", out);  // 4 + 5 bytes
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "event stream sent an event larger than 8 bytes");
  EXPECT_FALSE(parser.Feed("data: x\n\n", out)) << "a failed parser stays failed";
  EXPECT_EQ(out.size(), 1u);
}

TEST(SseParser, CommentsAndIgnoredFieldsHoldNoMemory) {
  // A huge comment or unknown field is dropped as it streams by, whatever the limit.
  vane::mcp::SseParser parser(16);
  std::vector<vane::mcp::SseEvent> out;
  const std::string filler(1 << 16, 'x');
  ASSERT_TRUE(parser.Feed(": ", out));
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(parser.Feed(filler, out));
  ASSERT_TRUE(parser.Feed("\nid: " + filler + "\ndata: ok\n\n", out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Data, "ok");
}

}  // namespace
