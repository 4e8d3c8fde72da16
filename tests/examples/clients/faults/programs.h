// What the fault, secret and TLS tests share: the built programs, the peers
// they run against (tests/peer: the paid-tool MCP server, the fake chat server
// and an HTTPS server with a self-signed certificate) and the runs themselves.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.h"
#include "vane/json/value.h"

namespace faults {

using Value = vane::json::Value;
using testsupport::RunResult;

// A wallet key and an API key that are easy to find in any output.
inline const std::string kPrivateKey = "0x7e57ab1e5ec12e7c0ffee0ddba11ca7d00dfeedfacecafebeefdeadc0de1ab5e";
inline const std::string kApiKey = "sk-vane-test-9f8e7d6c5b4a39281706f5e4d3c2b1a0-SECRET";

inline const std::string kCallvane = std::string(VANE_BINARY_DIR) + "/examples/clients/callvane/callvane";
inline const std::string kDialvane = std::string(VANE_BINARY_DIR) + "/examples/clients/dialvane/dialvane";

// A directory of its own, removed with everything in it when the object goes.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

// The paid-tool MCP server (paid-server.mjs) with `args`, logging every
// tools/call it receives.
class PaidServer {
 public:
  explicit PaidServer(const std::vector<std::string>& args);
  bool Started() const { return peer_.Started(); }
  std::string Url() const { return peer_.Url(); }
  // The tools/call requests received so far, in order: {"name", "arguments", "_meta"}.
  std::vector<Value> Calls() const;
  // How many of them carried a payment.
  int Payments() const;
  // Kills the server once a tools/call has arrived, or once `stop` holds if
  // that comes first (the run it waits for ended without calling).
  void KillOnFirstCall(const std::atomic<bool>& stop);

 private:
  TempDir dir_;
  std::string log_;
  testsupport::PeerServer peer_;
};

// The fake chat-completions server (fake-chat-server.mjs) playing `script`.
class ChatServer {
 public:
  explicit ChatServer(const Value& script);
  bool Started() const { return peer_.Started(); }
  std::string BaseUrl() const { return peer_.Url() + "/v1"; }
  // The requests received so far, each {"method", "path", "headers", "body", "raw"}.
  std::vector<Value> Requests() const;

 private:
  static std::string WriteScript(const std::string& dir, const Value& script);
  TempDir dir_;
  std::string record_;
  testsupport::PeerServer peer_;
};

// An HTTPS server on loopback whose certificate is self-signed (tls-server.mjs).
class SelfSignedServer {
 public:
  SelfSignedServer();
  bool Started() const { return peer_.Started(); }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(peer_.Port()); }
  // The HTTP requests that got through the TLS handshake.
  std::string Log() const { return testsupport::ReadFile(log_); }

 private:
  TempDir dir_;
  std::string log_;
  testsupport::PeerServer peer_;
};

// The environment of one run: the keys above, the MCP server and the chat
// server (without one, a loopback address where nothing answers). An entry in
// `overrides` replaces one of them; an empty value there removes the variable.
std::map<std::string, std::string> Environment(const std::string& mcpUrl, const std::string& chatUrl = "",
                                               const std::map<std::string, std::string>& overrides = {});

// The texts that would give `secret` away, lower-cased for a search without
// case: the secret without blanks around it, also without a leading "0x", and
// every run of 64 hex digits in it (a private key however written). Texts
// shorter than 16 characters are left out: too common to tell apart.
std::vector<std::string> Giveaways(std::string_view secret);

// Runs a program in `cwd` (a new empty directory when empty) with `input` on
// its standard input. Then fails the test if the run was stopped at
// testsupport::kWaitLimit, or if standard output or error gives away
// kPrivateKey, kApiKey or the EVM_PRIVATE_KEY or OPENAI_API_KEY of `env`, as
// a terminal draws them (characters drawn as nothing left out): every run of
// these tests is a secrets check.
RunResult RunProgram(const std::string& program, const std::map<std::string, std::string>& env,
                     const std::vector<std::string>& args = {}, const std::string& input = "",
                     const std::string& cwd = "");

// A chat reply that asks for one get_weather call, and a plain text reply.
Value WeatherToolCall();
Value TextReply(const std::string& text);

// The last line of `out` (without its line feed), "" when there is none.
std::string LastLine(const std::string& out);

}  // namespace faults
