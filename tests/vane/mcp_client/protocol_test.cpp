/*
 * Checks that DecodeListToolsResult takes each tool's input schema from the message text, not from
 * the parsed tree. The function is given both the parsed "result" and the raw message. Each schema
 * comes out with blanks removed, but with its escapes, number spelling and member order unchanged.
 */
#include "vane/mcp_client/protocol.h"

#include <gtest/gtest.h>

#include "vane/json/wire.h"

namespace {

// A tools/list answer as another server might write it: blanks between the
// tokens, an escaped member name, a repeated member, a null schema.
TEST(DecodeListToolsResult, SchemasKeepTheTextOfTheMessage) {
  const std::string message = R"({"jsonrpc":"2.0","id":2,"result":{"tools":[
      {"name":"a","inputSchema":{ "type" : "object",
                                  "properties" : { "q" : { "type":"string", "description":"x \"y\" \u00e9\/" } },
                                  "maximum" : 1.50E+3 }},
      {"name":"b","\u0069nputSchema":{"type":"object","properties":{}}},
      {"name":"c","inputSchema":null},
      {"name":"d","inputSchema":{"old":true},"inputSchema":{"z":1,"a":[ ]}},
      {"name":"e"}]}})";
  auto parsed = vane::json::ParseValue(message);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  // The raw message goes along with the tree, because the tree alone no longer holds the schema's
  // original text.
  auto listed = vane::mcp::DecodeListToolsResult(std::move((*parsed)["result"]), message);
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->Tools.size(), 5u);
  EXPECT_EQ(
      listed->Tools[0].InputSchema,
      R"({"type":"object","properties":{"q":{"type":"string","description":"x \"y\" \u00e9\/"}},"maximum":1.50E+3})");
  EXPECT_EQ(listed->Tools[1].InputSchema, R"({"type":"object","properties":{}})");
  EXPECT_EQ(listed->Tools[2].InputSchema, std::nullopt);
  // Of the two inputSchema members, the last one counts, as in the parser.
  EXPECT_EQ(listed->Tools[3].InputSchema, R"({"z":1,"a":[]})");
  // An absent schema and a null schema (tool c) both come out as nullopt.
  EXPECT_EQ(listed->Tools[4].InputSchema, std::nullopt);
}

}  // namespace
