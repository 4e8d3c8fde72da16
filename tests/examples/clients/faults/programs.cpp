/*
 * Runs the client programs against local peer servers and checks every run for leaked keys.
 * PaidServer and ChatServer each own a TempDir holding the file their peer writes, start the peer
 * with that path, and read it back as JSON lines. RunProgram runs a program and then searches its
 * output, lower-cased and with invisible characters removed, for every text that Giveaways derives
 * from the configured keys.
 */
#include "tests/examples/clients/faults/programs.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "vane/base/utf8.h"

namespace faults {
namespace {

// Blank lines are skipped, so a trailing line feed or an empty log yields no entries.
std::vector<Value> JsonLines(const std::string& path) {
  std::vector<Value> out;
  std::istringstream lines(testsupport::ReadFile(path));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) out.push_back(Value::parse(line));
  }
  return out;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps UTF-8 bytes at or above 0x80 out of the negative range that
  // std::tolower does not accept.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// What a terminal draws of `text`: without the characters it draws as nothing.
std::string Drawn(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const vane::utf8::Step step = vane::utf8::Next(text);
    // Invalid bytes are kept, so a broken sequence still appears in the result. Only valid
    // default-ignorable code points, such as a zero width space, are dropped.
    if (!step.valid || !vane::utf8::IsDefaultIgnorable(step.cp)) out += text.substr(0, step.length);
    text.remove_prefix(step.length);
  }
  return out;
}

}  // namespace

TempDir::TempDir() : path(testsupport::MakeTempDir()) {}
TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path, ignored);
}

// The header declares dir_, log_ and peer_ in that order, so the log path exists before the lambda
// appends it to the peer's arguments.
PaidServer::PaidServer(const std::vector<std::string>& args)
    : log_(dir_.path + "/calls.jsonl"), peer_("paid-server.mjs", [&] {
        auto all = args;
        all.insert(all.end(), {"--log", log_});
        return all;
      }()) {}

std::vector<Value> PaidServer::Calls() const { return JsonLines(log_); }

int PaidServer::Payments() const {
  int count = 0;
  for (const auto& call : Calls()) {
    const auto meta = call.find("_meta");
    // Calls without _meta, or with a _meta that is not an object, are not counted.
    if (meta != call.end() && meta->is_object() && meta->contains("ruvo/payment")) ++count;
  }
  return count;
}

void PaidServer::KillOnFirstCall(const std::atomic<bool>& stop) {
  // A non-empty log means at least one tools/call has arrived. Checking stop lets the wait end
  // when the run finished without calling.
  testsupport::WaitUntil([&] { return stop || !testsupport::ReadFile(log_).empty(); });
  peer_.Kill();
}

std::string ChatServer::WriteScript(const std::string& dir, const Value& script) {
  const std::string path = dir + "/script.json";
  testsupport::WriteFile(path, script.dump());
  return path;
}

ChatServer::ChatServer(const Value& script)
    : record_(dir_.path + "/record.jsonl"),
      peer_("fake-chat-server.mjs", {"--script", WriteScript(dir_.path, script), "--record", record_}) {}

std::vector<Value> ChatServer::Requests() const { return JsonLines(record_); }

SelfSignedServer::SelfSignedServer() : log_(dir_.path + "/requests.jsonl"), peer_("tls-server.mjs", {"--log", log_}) {}

std::map<std::string, std::string> Environment(const std::string& mcpUrl, const std::string& chatUrl,
                                               const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> env{
      {"EVM_PRIVATE_KEY", kPrivateKey}, {"OPENAI_API_KEY", kApiKey}, {"MCP_SERVER_URL", mcpUrl}};
  // Never the public API: without a chat server, a loopback port where nothing listens.
  env["OPENAI_BASE_URL"] = chatUrl.empty() ? "http://127.0.0.1:1/v1" : chatUrl;
  // Overrides come last, so they can replace or remove any variable, including the keys and URLs
  // set above.
  for (const auto& [name, value] : overrides) {
    if (value.empty()) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }
  return env;
}

std::vector<std::string> Giveaways(std::string_view secret) {
  std::string text = Lower(secret);
  const size_t first = text.find_first_not_of(" \t\r\n");
  // Surrounding blanks are trimmed, and an all-blank secret becomes "".
  text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  std::vector<std::string> out{text};
  if (text.starts_with("0x")) out.push_back(text.substr(2));
  // Each maximal run of hex digits yields every 64-character window inside it. For "0x" plus 64
  // digits, 'x' ends a run of 1, leaving one window. For 66 digits, three windows.
  for (size_t i = 0; i < text.size();) {
    size_t end = i;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
    for (size_t start = i; start + 64 <= end; ++start) out.push_back(text.substr(start, 64));
    i = end + 1;
  }
  // This also drops the trimmed text when it is shorter than 16 characters, including "".
  std::erase_if(out, [](const std::string& s) { return s.size() < 16; });
  return out;
}

RunResult RunProgram(const std::string& program, const std::map<std::string, std::string>& env,
                     const std::vector<std::string>& args, const std::string& input, const std::string& cwd) {
  std::optional<TempDir> own;
  // When no cwd is given, the directory is created here and removed when the function returns.
  if (cwd.empty()) own.emplace();
  RunResult run =
      testsupport::Run(program, {.args = args, .env = env, .input = input, .cwd = cwd.empty() ? own->path : cwd});
  EXPECT_FALSE(run.timedOut) << program << " still ran after " << testsupport::kWaitLimit.count() << " min:\n"
                             << run.out;
  // The environment's key values are checked as well as the constants. The set removes duplicates.
  std::vector<std::string> secrets{kPrivateKey, kApiKey};
  for (const char* name : {"EVM_PRIVATE_KEY", "OPENAI_API_KEY"}) {
    if (auto it = env.find(name); it != env.end()) secrets.push_back(it->second);
  }
  std::set<std::string> giveaways;
  for (const auto& secret : secrets) {
    for (auto& giveaway : Giveaways(secret)) giveaways.insert(std::move(giveaway));
  }
  // The giveaways are lower-case, so the output is lowered too. Drawn removes zero width
  // characters that would otherwise split a key.
  const std::string out = Lower(Drawn(run.out)), err = Lower(Drawn(run.err));
  for (const auto& giveaway : giveaways) {
    EXPECT_EQ(out.find(giveaway), std::string::npos) << "standard output gives away " << giveaway << ":\n" << run.out;
    EXPECT_EQ(err.find(giveaway), std::string::npos) << "standard error gives away " << giveaway << ":\n" << run.err;
  }
  return run;
}

Value WeatherToolCall() {
  return {{"reply", Value::parse(R"({"role": "assistant", "content": null, "tool_calls": [{"id": "call_weather",
      "type": "function", "function": {"name": "get_weather", "arguments": "{\"city\":\"Tokyo\"}"}}]})")}};
}

Value TextReply(const std::string& text) { return {{"reply", {{"role", "assistant"}, {"content", text}}}}; }

std::string LastLine(const std::string& out) {
  std::string_view text(out);
  // "a\nb\n" gives "b", while "a\n\n" gives "" because the last line is empty.
  if (text.ends_with('\n')) text.remove_suffix(1);
  const size_t start = text.rfind('\n');
  return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

}  // namespace faults
