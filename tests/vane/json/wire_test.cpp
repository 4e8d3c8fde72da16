#include "vane/json/wire.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

std::string Number(double d) {
  std::string out;
  vane::json::AppendNumber(out, d);
  return out;
}

std::string String(std::string_view s) {
  std::string out;
  vane::json::AppendString(out, s);
  return out;
}

TEST(WireNumbers, ShortestTextWithExponentOnlyOutsideTheFixedRange) {
  const std::pair<double, const char*> cases[] = {
      {6, "6"},
      {-6, "-6"},
      {0.1, "0.1"},
      {0, "0"},
      {-0.0, "0"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-10, "1.25e-10"},
      {5e-324, "5e-324"},
      {123456789012345678.0, "123456789012345680"},
      // Whole numbers: the shortest digits, then zeros up to the decimal point.
      {9007199254740992.0, "9007199254740992"},          // 2^53
      {9007199254740993.0, "9007199254740992"},          // 2^53 + 1 reads as 2^53
      {9007199254740994.0, "9007199254740994"},          // 2^53 + 2
      {9223372036854775808.0, "9223372036854776000"},    // 2^63
      {-9223372036854775808.0, "-9223372036854776000"},  // -2^63
      {9223372036854774784.0, "9223372036854775000"},    // the double below 2^63
      {12345678901234567890.0, "12345678901234567000"},
      {18446744073709551616.0, "18446744073709552000"},    // 2^64
      {999999999999999868928.0, "999999999999999900000"},  // the double below 1e21
      {1.0000000000000001e21, "1.0000000000000001e+21"},   // the double above 1e21
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1.5e-7, "1.5e-7"},
      {0.000001234, "0.000001234"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(Number(value), text) << text;
}

TEST(WireStrings, EscapesControlsQuotesAndInvalidUtf8) {
  EXPECT_EQ(String("plain"), R"("plain")");
  EXPECT_EQ(String("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(String("\n\r\t\x01\x1f"), R"("\n\r\t\u0001\u001f")");
  EXPECT_EQ(String("caf\xc3\xa9 \xe2\x82\xac"), "\"caf\xc3\xa9 \xe2\x82\xac\"");
  EXPECT_EQ(String("bad\xff"
                   "end"),
            R"("bad\ufffdend")");
  EXPECT_EQ(String("\xc3"), R"("\ufffd")");                      // truncated sequence
  EXPECT_EQ(String("\xed\xa0\x80"), R"("\ufffd\ufffd\ufffd")");  // surrogate half
  EXPECT_EQ(String("\xe2\x80\xa8"), R"("\u2028")");
}

TEST(WireValues, FreeFormObjectsSortKeysAndHoldNumbersAsDoubles) {
  auto doc = vane::json::Parse(R"({"version":"2","name":"USDC","assetTransferMethod":"permit2","n":6,"big":1e21,
                             "nested":{"b":[1,2.50,{"z":null,"a":true}],"a":false}})");
  ASSERT_TRUE(doc);
  const vane::json::Value free = vane::json::ToFreeForm(*doc);
  EXPECT_TRUE(free["n"].is_number_float());
  EXPECT_EQ(vane::json::Dump(free), R"({"assetTransferMethod":"permit2","big":1e+21,"n":6,"name":"USDC",)"
                                    R"("nested":{"a":false,"b":[1,2.5,{"a":true,"z":null}]},"version":"2"})");
  // Ordered documents are sorted on the way out as well.
  std::string out;
  vane::json::AppendValue(out, *doc);
  EXPECT_EQ(out, vane::json::Dump(free));
}

TEST(WireValues, KeysSortInByteOrder) {
  vane::json::Value v = {{"b", 1}, {"B", 2}, {"\xc3\xa9", 3}, {"a", 4}};
  EXPECT_EQ(vane::json::Dump(v), "{\"B\":2,\"a\":4,\"b\":1,\"\xc3\xa9\":3}");
}

TEST(WireValues, OrderedWritingKeepsMemberOrderAndExactIntegers) {
  const std::string text = R"({"z":1,"a":{"y":18446744073709551615,"x":-9223372036854775808},"f":0.5,"e":1e-7})";
  auto doc = vane::json::Parse(text);
  ASSERT_TRUE(doc);
  std::string out;
  vane::json::AppendOrdered(out, *doc);
  EXPECT_EQ(out, text);
}

TEST(WireParse, RejectsMalformedTextTrailingGarbageAndDeepNesting) {
  for (std::string_view bad : {"", "{", R"({"a":1} x)", "{'a':1}", "[1,]", "\"\x01\""}) {
    auto doc = vane::json::Parse(bad);
    ASSERT_FALSE(doc) << bad;
    EXPECT_TRUE(doc.error().Text().starts_with("invalid JSON: ")) << doc.error().Text();
  }
  EXPECT_TRUE(vane::json::Parse(" \t\n{\"a\":[1]}\r\n "));
  EXPECT_TRUE(vane::json::Parse(std::string(vane::json::kMaxDepth, '[') + std::string(vane::json::kMaxDepth, ']')));
  auto deep =
      vane::json::Parse(std::string(vane::json::kMaxDepth + 1, '[') + std::string(vane::json::kMaxDepth + 1, ']'));
  ASSERT_FALSE(deep);
  // Brackets inside strings don't count towards the depth.
  EXPECT_TRUE(vane::json::Parse(std::string("\"").append(1000, '[').append("\"")));
}

TEST(WireParse, BuildsTheSameTreeAsNlohmann) {
  const char* cases[] = {
      R"({"a":[1,-2,3.5e-7,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]})",
      R"(["\u00e9\ud83d\ude00","\"\\\/\b\f\n\r\t","\u0000",""])",
      R"({"dup":1,"x":{"y":[]},"dup":{"z":null}})",
      " -0 ",
      "0.5",
      "1E+2",
      "true",
      "[false,null]",
      "{}",
  };
  for (const char* text : cases) {
    auto ours = vane::json::ParseValue(text);
    ASSERT_TRUE(ours) << text << ": " << ours.error().Text();
    EXPECT_EQ(*ours, vane::json::Value::parse(text)) << text;
    EXPECT_EQ(ours->dump(), vane::json::Value::parse(text).dump()) << text;  // number kinds too
  }
  // Of two members with one name the last counts, in its first place; in a
  // large object too, where repeats are looked for once, sorted.
  auto ordered = vane::json::Parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->dump(), R"({"b":3,"a":2})");
  std::string large = "{";
  for (int i = 0; i < 60; ++i) large += "\"k" + std::to_string(i * 7 % 23) + "\":" + std::to_string(i) + ",";
  large.back() = '}';
  auto repeated = vane::json::Parse(large);
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->dump(), vane::json::OrderedValue::parse(large).dump());
  EXPECT_EQ(repeated->size(), 23u);
}

TEST(WireParse, RefusesWhatJsonDoesNotAllow) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, const char*> cases[] = {
      {"\xEF\xBB\xBF{}", "unexpected character at byte 0"},
      {R"(["\ud800\u12G4"])", "invalid \\u escape at byte 10"},
      {R"(["\x"])", "invalid escape at byte 3"},
      {R"(["\u12G4"])", "invalid \\u escape at byte 4"},
      {"[\"a\tb\"]", "control character in string at byte 3"},
      {"-", "invalid number at byte 1"},
      {"01", "unexpected text after the value at byte 1"},
      {"1.", "invalid number at byte 2"},
      {"[1 2]", "expected ',' or ']' at byte 3"},
      {R"({"a" 1})", "expected ':' at byte 5"},
      {"{1:2}", "expected a member name at byte 1"},
      {"nul", "invalid literal at byte 0"},
      {"\"abc", "unterminated string at byte 1"},
      {"{} \0"sv, "unexpected text after the value at byte 3"},
  };
  for (const auto& [text, error] : cases) {
    auto doc = vane::json::ParseValue(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_EQ(doc.error().Text(), std::string("invalid JSON: ") + error) << text;
  }
}

// What JavaScript's JSON.parse reads behind a UTF-8 decoder (and so the MCP
// SDK's peers): numbers beyond a double as the nearest double or an infinity,
// each maximal invalid UTF-8 subpart and each unpaired surrogate as U+FFFD.
TEST(WireParse, ReadsWhatThePeersRead) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::string fffd = "\xef\xbf\xbd";
  const std::pair<std::string, vane::json::Value> cases[] = {
      {"1e400", kInf},
      {"-1e400", -kInf},
      {std::string(5000, '9'), kInf},
      {std::string("-").append(5000, '9'), -kInf},
      {std::string("1").append(300, '0'), 1e300},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1e-400", 0.0},
      {"[1.5e308,2e308]", {1.5e308, kInf}},
      {"\"a\xff"
       "b\"",
       "a" + fffd + "b"},
      {"\"\xc3\"", fffd},  // a sequence cut short by the quote
      {"\"\xe2\x82"
       "A\"",
       fffd + "A"},  // cut short by another character: one U+FFFD
      {"\"\xf0\x9f\x98\"", fffd},
      {"\"\xed\xa0\x80\"", fffd + fffd + fffd},                        // an encoded surrogate: no valid prefix
      {"\"\xf4\x90\x80\x80\"", fffd + fffd + fffd + fffd},             // past U+10FFFF
      {"\"\xc0\xaf\xe0\x80\x80\"", fffd + fffd + fffd + fffd + fffd},  // overlong forms
      {"\"\x80\xbf\"", fffd + fffd},                                   // lone continuation bytes
      {R"("\ud800")", fffd},
      {R"("\udc00")", fffd},
      {R"("\udc00\ud800")", fffd + fffd},
      {R"("\ud800\u0041")", fffd + "A"},
      {R"("\ud800x")", fffd + "x"},
      {R"("\ud800\ud83d\ude00")", fffd + "\xf0\x9f\x98\x80"},
      {R"({"\ud800":1})", {{fffd, 1}}},
      {"\"caf\xc3\xa9 \xf0\x9f\x98\x80\"", "caf\xc3\xa9 \xf0\x9f\x98\x80"},  // valid UTF-8 unchanged
  };
  for (const auto& [text, want] : cases) {
    auto sorted = vane::json::ParseValue(text);
    ASSERT_TRUE(sorted) << text << ": " << sorted.error().Text();
    EXPECT_EQ(*sorted, want) << text;
    EXPECT_EQ(sorted->type(), want.type()) << text;  // infinities stay numbers
    auto ordered = vane::json::Parse(text);
    ASSERT_TRUE(ordered) << text;
    EXPECT_EQ(vane::json::Value::parse(ordered->dump()), vane::json::Value::parse(want.dump())) << text;
    EXPECT_TRUE(vane::json::Scan(text, [](std::string_view) {})) << text;
  }
  EXPECT_TRUE(std::signbit(vane::json::ParseValue("-1e-400")->get<double>()));
  // Free-form objects hold the infinities and write them as null, as JSON.stringify does.
  EXPECT_EQ(vane::json::Dump(vane::json::ToFreeForm(*vane::json::Parse(R"({"max":1e400,"min":-1e400,"n":1})"))),
            R"({"max":null,"min":null,"n":1})");
}

// Reading is bounded by a MemoryBudget: the reader charges every block of its
// tree before it is made, as TreeBytes counts the finished tree.
TEST(WireParse, TreeWithinItsBudget) {
  const std::string doc = R"({"tools":[{"name":"get_weather","inputSchema":{"type":"object","properties":)"
                          R"({"city":{"type":"string","description":"Name of the city, as the user wrote it"}}}},)"
                          R"({"name":"ping","x":[1,2.5,true,null,"",[],{}]}],"nextCursor":"0123456789abcdefgh"})";
  vane::json::MemoryBudget sorted_budget(SIZE_MAX), ordered_budget(SIZE_MAX);
  auto sorted = vane::json::ParseValue(doc, sorted_budget);
  auto ordered = vane::json::Parse(doc, ordered_budget);
  ASSERT_TRUE(sorted && ordered);
  EXPECT_EQ(sorted_budget.Used(), vane::json::TreeBytes(*sorted));
  EXPECT_EQ(ordered_budget.Used(), vane::json::TreeBytes(*ordered));
  EXPECT_LT(ordered_budget.Used(), sorted_budget.Used());

  // One byte less and the same text is refused, with the limit named.
  vane::json::MemoryBudget tight(sorted_budget.Used() - 1);
  auto refused = vane::json::ParseValue(doc, tight);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("invalid JSON: reading it needs more than " +
                                                 std::to_string(sorted_budget.Used() - 1) +
                                                 " bytes of memory at byte "))
      << refused.error().Text();

  // Without a budget of its own, a text may take MemoryLimit(its size): a
  // text of empty objects needs 16 times its size as an ordered tree.
  std::string empties = "[{}";
  while (empties.size() < 600'000) empties += ",{}";
  empties += ']';
  auto many = vane::json::Parse(empties);
  ASSERT_FALSE(many);
  EXPECT_TRUE(many.error().Text().find("needs more than " + std::to_string(vane::json::MemoryLimit(empties.size()))) !=
              std::string::npos)
      << many.error().Text();
  EXPECT_TRUE(vane::json::Parse(empties.substr(0, 60'000) + "]"));
}

TEST(WireRead, IntegerMembersAreStrict) {
  const std::pair<const char*, bool> cases[] = {
      {"60", true},
      {"-0", true},
      {"9223372036854775807", true},
      {"-9223372036854775808", true},
      {"60.5", false},
      {"1e3", false},
      {"1.0", false},
      {"\"60\"", false},
      {"true", false},
      {"9223372036854775808", false},
      {"-9223372036854775809", false},
      {"1e400", false},                          // read as an infinity, kept as a number
      {"99999999999999999999999999999", false},  // read as the nearest double
      {"[]", false},
  };
  for (const auto& [text, ok] : cases) {
    auto v = vane::json::Parse(text);
    ASSERT_TRUE(v) << text;
    auto n = vane::json::ReadInt(*v, "n");
    EXPECT_EQ(n.has_value(), ok) << text;
    if (!ok) {
      EXPECT_TRUE(n.error().Text().starts_with("cannot read n: want integer")) << n.error().Text();
    }
  }
}

TEST(WireRead, KeysMatchExactlyFirstThenIgnoringCase) {
  static constexpr std::array<std::string_view, 3> kKeys{"payTo", "PAYTO", "amount"};
  EXPECT_EQ(vane::json::MatchKey(kKeys, "payTo"), 0);
  EXPECT_EQ(vane::json::MatchKey(kKeys, "PAYTO"), 1);
  EXPECT_EQ(vane::json::MatchKey(kKeys, "Payto"), 0);
  EXPECT_EQ(vane::json::MatchKey(kKeys, "AMOUNT"), 2);
  EXPECT_EQ(vane::json::MatchKey(kKeys, "amounts"), -1);
}

TEST(WireRaw, ElementsAndCompactText) {
  const auto elements = vane::json::RawElements(R"( [ {"a" : [1, 2]} , "x,]" ,-1.5e3, [ ] ,null ] )");
  const std::vector<std::string_view> want = {R"({"a" : [1, 2]})", R"("x,]")", "-1.5e3", "[ ]", "null"};
  EXPECT_EQ(elements, want);
  EXPECT_TRUE(vane::json::RawElements("[]").empty());
  EXPECT_EQ(vane::json::RawMember(R"({"a":1,"b":2,"\u0061":3})", "a"), "3");  // the last one, as the reader keeps it
  EXPECT_EQ(vane::json::RawMember(R"({"a":1})", "b"), "");

  // Blanks between tokens go; strings keep their bytes and escapes; invalid
  // UTF-8 inside a string becomes U+FFFD.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" {\n\t\"b\" : [ 1 , 2.50E+1 ],\r\n \"a\" : \" x \\\" \\u00e9 \" } ",
       R"({"b":[1,2.50E+1],"a":" x \" \u00e9 "})"},
      {R"([ "\\" , " " ])", R"(["\\"," "])"},
      {"\"caf\xc3\xa9 \xe2\x80\xa8\"", "\"caf\xc3\xa9 \xe2\x80\xa8\""},
      {"[\"a\xff\", \"\xc3\"]", "[\"a\xef\xbf\xbd\",\"\xef\xbf\xbd\"]"},
      {"\"\xed\xa0\x80\"", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate half, byte by byte
  };
  for (const auto& [text, want_text] : cases) EXPECT_EQ(vane::json::CompactRaw(text), want_text) << text;
}

TEST(WireRead, RawMembersKeepTheirTextInDocumentOrder) {
  const std::string text = R"( { "b" : { "x" : [ 1 , 2 ] } , "a\u0041":"s,}" ,"n":-1.5e3,"t":true } )";
  auto members = vane::json::RawMembers(text);
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0].first, "b");
  EXPECT_EQ(members[0].second, R"({ "x" : [ 1 , 2 ] })");
  EXPECT_EQ(members[1].first, "aA");
  EXPECT_EQ(members[1].second, R"("s,}")");
  EXPECT_EQ(members[2].second, "-1.5e3");
  EXPECT_EQ(members[3].second, "true");
}

}  // namespace
