#include "vane/mcp_client/url.h"

#include <gtest/gtest.h>

namespace {

TEST(ResolveEndpoint, RelativeReferencesResolveAgainstTheStreamUrl) {
  const struct {
    const char* base;
    const char* endpoint;
    const char* want;
  } cases[] = {
      {"http://127.0.0.1:4022/sse", "/messages?sessionId=abc", "http://127.0.0.1:4022/messages?sessionId=abc"},
      {"http://localhost:4022/mcp/sse", "messages?sessionId=1", "http://localhost:4022/mcp/messages?sessionId=1"},
      {"http://localhost:4022/mcp/sse", "../m", "http://localhost:4022/m"},
      {"http://localhost:4022/sse", "?sessionId=2", "http://localhost:4022/sse?sessionId=2"},
      {"http://localhost:4022/sse", " /m \r\n", "http://localhost:4022/m"},
      {"https://example.com/sse", "https://example.com:443/m", "https://example.com:443/m"},
      {"https://example.com/sse", "//example.com/m", "https://example.com/m"},
      {"http://Example.COM/sse", "http://example.com:80/m", "http://example.com:80/m"},
  };
  for (const auto& c : cases) {
    auto got = vane::mcp::ResolveEndpoint(c.base, c.endpoint);
    ASSERT_TRUE(got) << c.endpoint << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.endpoint;
  }
}

TEST(ResolveEndpoint, AnotherOriginIsRefused) {
  const struct {
    const char* base;
    const char* endpoint;
  } cases[] = {
      {"http://127.0.0.1:4022/sse", "http://example.invalid/messages"},
      {"http://127.0.0.1:4022/sse", "http://127.0.0.1:4023/messages"},
      {"http://127.0.0.1:4022/sse", "https://127.0.0.1:4022/messages"},
      {"http://127.0.0.1:4022/sse", "//evil.example/messages"},
      {"http://localhost:4022/sse", "http://127.0.0.1:4022/messages"},
      {"https://example.com/sse", "http://example.com/messages"},
  };
  for (const auto& c : cases) {
    auto got = vane::mcp::ResolveEndpoint(c.base, c.endpoint);
    ASSERT_FALSE(got) << c.endpoint << " resolved to " << *got;
    EXPECT_NE(got.error().Text().find("is not on the server's origin"), std::string::npos) << got.error().Text();
  }
  auto refused = vane::mcp::ResolveEndpoint("http://127.0.0.1:4022/sse", "http://example.invalid/m");
  EXPECT_EQ(refused.error().Text(),
            "endpoint \"http://example.invalid/m\" is not on the server's origin http://127.0.0.1:4022");
}

TEST(ResolveEndpoint, UnusableEndpointsAndServerUrls) {
  EXPECT_EQ(vane::mcp::ResolveEndpoint("http://h/sse", "  ").error().Text(), "invalid endpoint \"  \": empty");
  EXPECT_FALSE(vane::mcp::ResolveEndpoint("http://h/sse", "http://[::1/m"));
  EXPECT_FALSE(vane::mcp::ResolveEndpoint("http://h/sse", "file:///etc/passwd"));

  EXPECT_TRUE(vane::mcp::CheckServerUrl("http://localhost:4022/sse"));
  EXPECT_TRUE(vane::mcp::CheckServerUrl("https://example.com/sse"));
  for (const char* bad : {"", "/sse", "localhost:4022/sse", "ftp://example.com/sse", "http://"}) {
    auto checked = vane::mcp::CheckServerUrl(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().Text().rfind("invalid server URL \"" + std::string(bad) + "\": ", 0), 0u)
        << checked.error().Text();
  }
  // Credentials never show in the error.
  EXPECT_EQ(vane::mcp::CheckServerUrl("ftp://user:secret@example.com/sse").error().Text(),
            "invalid server URL \"ftp://user:***@example.com/sse\": the scheme must be http or https");
}

}  // namespace
