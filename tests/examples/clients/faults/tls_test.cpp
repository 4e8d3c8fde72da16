// TLS verification stays on: both clients refuse an HTTPS server whose
// certificate no trust store vouches for, before a single request goes out,
// and the sources hold no way to switch verification off.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/examples/clients/faults/programs.h"

namespace faults {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Settings that some tools read to skip verification; libcurl reads none of
// them, and neither do the programs.
std::map<std::string, std::string> WithInsecureHints(std::map<std::string, std::string> env, const std::string& home) {
  testsupport::WriteFile(home + "/.curlrc", "insecure\n");
  env["HOME"] = home;
  env["CURL_INSECURE"] = "1";
  env["NODE_TLS_REJECT_UNAUTHORIZED"] = "0";
  return env;
}

TEST(Tls, McpServerWithASelfSignedCertificateIsRefused) {
  SelfSignedServer server;
  ASSERT_TRUE(server.Started());
  TempDir home;
  const auto env = WithInsecureHints(Environment(server.Url()), home.path);
  for (const std::string& program : {kCallvane, kDialvane}) {
    const RunResult run = RunProgram(program, env, {}, "hello\n");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(LastLine(run.out),
                StartsWith("Fatal error: failed to connect to MCP server: failed to open event stream: SSL certificate "
                           "problem: "));
  }
  EXPECT_EQ(server.Log(), "") << "a request went out over an unverified connection";
}

TEST(Tls, ChatServerWithASelfSignedCertificateIsRefused) {
  SelfSignedServer chat;
  PaidServer server({});
  ASSERT_TRUE(chat.Started());
  ASSERT_TRUE(server.Started());
  TempDir home;
  const auto env = WithInsecureHints(Environment(server.Url(), chat.Url() + "/v1"), home.path);
  const RunResult run = RunProgram(kDialvane, env, {}, "hello\n");
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_THAT(run.out, HasSubstr("\nError calling OpenAI: chat completion failed: SSL certificate problem: "));
  EXPECT_EQ(chat.Log(), "") << "the API key went out over an unverified connection";
}

// Every libcurl setting of the certificate and host name checks in the
// sources turns them on, with a constant.
TEST(Tls, SourcesNeverTurnVerificationOff) {
  const std::filesystem::path root = std::filesystem::path(VANE_PEER_DIR).parent_path().parent_path();
  const std::regex setting(R"((CURLOPT_(?:PROXY_)?SSL_VERIFY(?:PEER|HOST))\s*,\s*([^)]*)\))");
  int checked = 0;
  for (const char* dir : {"vane", "ruvo", "examples"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / dir)) {
      const auto ext = entry.path().extension();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string source = text.str();
      SCOPED_TRACE(entry.path().string());
      for (std::sregex_iterator it(source.begin(), source.end(), setting), end; it != end; ++it) {
        ++checked;
        EXPECT_EQ((*it)[2].str(), (*it)[1].str().ends_with("PEER") ? "1L" : "2L") << it->str();
      }
    }
  }
  EXPECT_GT(checked, 0) << "no verification setting found: the scan looks in the wrong place";
}

}  // namespace
}  // namespace faults
