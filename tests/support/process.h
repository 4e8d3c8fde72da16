// Test helpers: run a program with a chosen environment and input and capture
// what it prints; start a Node peer server and learn its port; wait for an
// event.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// How long a test waits for anything that normally takes a moment: a peer's
// ready line, a line in a log, a process's end, a whole run of a program. Far
// above the normal time, so that only a hang reaches it, even on a crowded
// machine many times slower than a quiet one.
inline constexpr std::chrono::minutes kWaitLimit{5};

// Checks `done` every few milliseconds until it holds (true) or `limit` has
// passed (false). Every test that waits for an event waits with this.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit);

struct RunOptions {
  std::vector<std::string> args;                   // after the program name
  std::map<std::string, std::string> env;          // the child's whole environment (PATH is added when missing)
  std::string input;                               // written to standard input, which is then closed
  std::string cwd;                                 // working directory; empty: a new empty temporary one
  std::chrono::milliseconds timeout = kWaitLimit;  // then the child is killed
};

struct RunResult {
  int exitCode = -1;  // -1 when killed by a signal or the timeout
  std::string out, err;
  bool timedOut = false;
};

// Runs `program` to its end (or the timeout) and returns its exit code and output.
RunResult Run(const std::string& program, const RunOptions& options);

// A process started in the background whose output goes to a file; killed and
// reaped when the handle goes.
class Child {
 public:
  // Starts `argv` and waits until a line starting with `readyPrefix` appears on
  // its standard output (or it exits, or kWaitLimit passes: then Started() is
  // false).
  Child(const std::vector<std::string>& argv, const std::string& readyPrefix);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return started_; }
  // The rest of the ready line, e.g. the port after "listening ".
  const std::string& ReadyValue() const { return readyValue_; }
  // Everything the child printed so far (standard output and error).
  std::string Output() const;
  // Sends SIGKILL and reaps the child.
  void Kill();
  // Whether the child has ended on its own or been killed; reaps it.
  bool Ended();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string logPath_;
  std::string readyValue_;
  bool started_ = false;
};

// Fails the running test, once, saying that no `node` executable is on PATH,
// when there is none. Every helper that starts Node calls it first, so that a
// test run without Node fails with that message rather than a stranger one.
void ExpectNode();

// A Node peer from tests/peer started with `node <script> --port 0 <args...>`.
class PeerServer {
 public:
  PeerServer(const std::string& script, const std::vector<std::string>& args);
  bool Started() const { return child_.Started(); }
  int Port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string Url() const;
  std::string Output() const { return child_.Output(); }
  void Kill() { child_.Kill(); }
  bool Ended() { return child_.Ended(); }

 private:
  static std::vector<std::string> Argv(const std::string& script, const std::vector<std::string>& args);
  Child child_;
  int port_ = 0;
};

// A loopback port of the test's own: bound only, so connections are refused,
// or listening, so they queue up and are never answered.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening);
  ~LoopbackPort();
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  int Port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string Url() const;
  // Whether a connection waits to be accepted (listening ports only).
  bool Connected() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Connections to it are refused.
class RefusingPort : public LoopbackPort {
 public:
  RefusingPort() : LoopbackPort(false) {}
};

// Connections to it are taken and never answered.
class SilentPort : public LoopbackPort {
 public:
  SilentPort() : LoopbackPort(true) {}
};

// A new empty directory under the system's temporary directory, removed with
// everything in it when the test process ends.
std::string MakeTempDir();
// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace testsupport
