/*
 * Runs child processes for tests. Run starts a program with piped standard input, output and
 * error, feeds the input and drains both outputs under a deadline, then reaps it. Child starts a
 * long-lived process that logs to a temp file, and waits for a ready line; PeerServer builds on it
 * to run a Node peer script and learn its port. LoopbackPort holds a local port. Directories from
 * MakeTempDir go into one static registry and are removed at exit, and setup failures abort.
 */
#include "tests/support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Holds pointers into `strings` plus the null terminator exec needs; they are valid only while
// `strings` lives unchanged.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The map is taken by value, so adding PATH leaves the caller's options untouched; a missing PATH
// falls back to the parent's, or to /usr/bin:/bin.
std::vector<std::string> EnvStrings(std::map<std::string, std::string> env) {
  if (!env.contains("PATH")) {
    const char* path = std::getenv("PATH");
    env["PATH"] = path ? path : "/usr/bin:/bin";
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Retries when a signal interrupts the wait; a child that was killed by a signal yields -1.
int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Checks before the deadline, so a condition that is already true succeeds even with a zero limit;
// otherwise it polls every 20 ms.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (const auto deadline = Clock::now() + limit;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Every directory MakeTempDir made, removed when the test process ends.
class TempDirs {
 public:
  void Add(std::string path) {
    std::lock_guard lock(mu_);
    paths_.push_back(std::move(path));
  }
  ~TempDirs() {
    std::error_code ignored;
    for (const auto& path : paths_) std::filesystem::remove_all(path, ignored);
  }

 private:
  std::mutex mu_;
  std::vector<std::string> paths_;
};

std::string MakeTempDir() {
  static TempDirs made;
  std::string tmpl = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") + "/vane-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  made.Add(tmpl);
  return tmpl;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

RunResult Run(const std::string& program, const RunOptions& options) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps these pipe ends out of the new program. dup2 makes fds 0, 1 and 2 without that
  // flag, so only those survive exec.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  auto envStrings = EnvStrings(options.env);
  const std::string cwd = options.cwd.empty() ? MakeTempDir() : options.cwd;

  // Built before fork, so the child only calls dup2, chdir, execve and _exit. execve does not
  // search PATH. Exit 126 means chdir failed and 127 means exec failed.
  auto args = CStrings(argv);
  auto envp = CStrings(envStrings);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), args.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Ignoring SIGPIPE means that writing to a child that stopped reading makes write fail, and the
  // input is closed, instead of killing the test process.
  signal(SIGPIPE, SIG_IGN);

  RunResult result;
  size_t written = 0;
  int inFd = in[1];
  // Non-blocking writes feed large input in pieces while output is drained, so neither side stalls
  // on a full pipe.
  if (options.input.empty()) close(inFd), inFd = -1;
  else fcntl(inFd, F_SETFL, O_NONBLOCK);
  const auto deadline = Clock::now() + options.timeout;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    // poll skips negative fds, so closed streams drop out; each wait lasts at most a second.
    pollfd fds[3] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}, {inFd, POLLOUT, 0}};
    if (poll(fds, 3, static_cast<int>(std::min<long>(left, 1000))) < 0 && errno != EINTR) break;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // Zero bytes or an error marks a stream closed; the loop ends once both outputs are closed
      // or the deadline passes.
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      else (i == 0 ? outOpen : errOpen) = false;
    }
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(inFd, options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == options.input.size()) close(inFd), inFd = -1;
    }
  }
  if (inFd >= 0) close(inFd);
  close(out[0]);
  close(err[0]);
  result.exitCode = WaitExit(pid);
  // A timed-out child is still reaped, but its status is replaced by -1.
  if (result.timedOut) result.exitCode = -1;
  return result;
}

Child::Child(const std::vector<std::string>& argvIn, const std::string& readyPrefix) {
  logPath_ = MakeTempDir() + "/output.log";
  const int logFd = open(logPath_.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::string> argv = argvIn;
  auto args = CStrings(argv);
  pid_ = fork();
  if (pid_ == 0) {
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(logFd, 1);
    dup2(logFd, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(logFd);
  // The child's end is a reason to stop waiting too: then it did not start.
  WaitUntil([&] {
    std::istringstream lines(ReadFile(logPath_));
    for (std::string line; std::getline(lines, line);) {
      // getline sets eof only for a last line without a newline, so a ready line that is still
      // being written is not taken yet.
      if (!lines.eof() && line.rfind(readyPrefix, 0) == 0) {  // a whole line
        readyValue_ = line.substr(readyPrefix.size());
        return started_ = true;
      }
    }
    return Ended();
  });
}

Child::~Child() { Kill(); }

std::string Child::Output() const { return ReadFile(logPath_); }

// Setting pid_ to -1 after reaping makes later calls, including the destructor's, do nothing.
void Child::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  WaitExit(pid_);
  pid_ = -1;
}

bool Child::Ended() {
  int status;
  if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
  return pid_ <= 0;
}

void ExpectNode() {
  // The PATH search runs once per process, and an empty entry means the current directory.
  static const bool found = [] {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
      if (access(((dir.empty() ? "." : dir) + "/node").c_str(), X_OK) == 0) return true;
    }
    return false;
  }();
  if (found) return;
  static std::mutex mu;
  static const testing::TestInfo* reported = nullptr;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::lock_guard lock(mu);
  // Reports at most once per test under the mutex; ADD_FAILURE is non-fatal, so the caller carries
  // on.
  if (test != nullptr && test == reported) return;
  reported = test;
  ADD_FAILURE() << "node not found on PATH: the peers tests need Node 20 (./run.sh test installs it)";
}

std::vector<std::string> PeerServer::Argv(const std::string& script, const std::vector<std::string>& args) {
  ExpectNode();
  std::vector<std::string> argv{"node", std::string(VANE_PEER_DIR) + "/" + script, "--port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

PeerServer::PeerServer(const std::string& script, const std::vector<std::string>& args)
    : child_(Argv(script, args), "listening ") {
  // atoi yields 0 for text that is not a number, and a child that never became ready leaves port_
  // unset here.
  if (child_.Started()) port_ = std::atoi(child_.ReadyValue().c_str());
}

std::string PeerServer::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Binding port 0 lets the kernel choose a free port, which getsockname reads back.
LoopbackPort::LoopbackPort(bool listening) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || (listening && listen(fd_, 8) != 0) ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::abort();
  }
  port_ = ntohs(address.sin_port);
}

LoopbackPort::~LoopbackPort() { close(fd_); }

std::string LoopbackPort::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// With a zero timeout this never blocks; on a listening socket, readable means a connection is
// waiting, and none is ever accepted.
bool LoopbackPort::Connected() const {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

}  // namespace testsupport
