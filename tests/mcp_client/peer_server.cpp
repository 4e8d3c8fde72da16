/*
 * Starts the paid-tool Node server as a child process whose standard output goes into a pipe,
 * reads its first line to learn the port, and later kills and reaps it. Start builds the argument
 * list, spawns the child and wraps its pid and the pipe's read end in a PeerServer before reading.
 * Any early return therefore runs the destructor, which kills the child and closes the pipe.
 * UnusedPort binds a loopback port the kernel chooses, then releases it.
 */
#include "peer_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace mcp::testing {

vane::Result<std::unique_ptr<PeerServer>> PeerServer::Start(const std::vector<std::string>& args) {
  // The caller's arguments are appended after these four, so they follow "--port 0".
  std::vector<std::string> argv_text = {"node", std::string(VANE_PEER_DIR) + "/paid-server.mjs", "--port", "0"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers stay valid because argv_text is not changed again before the spawn.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  // With O_CLOEXEC, neither pipe end leaks into the child; the dup2 copy on STDOUT_FILENO does not
  // carry the flag, so it survives.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return vane::Fail(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the write end, or read would never see end-of-file when the child exits.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return vane::Fail(std::string("cannot start node: ") + std::strerror(rc));
  }
  std::unique_ptr<PeerServer> server(new PeerServer(pid, pipe_fds[0]));

  // Read up to the first line break.
  std::string line;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    pollfd p{server->out_, POLLIN, 0};
    // Checking left first keeps a negative timeout away from poll, which would wait forever.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      return vane::Fail("paid-server.mjs did not report its port");
    }
    char buf[256];
    const ssize_t n = read(server->out_, buf, sizeof buf);
    // A return of 0 means the child closed its output, usually because it exited; the partial line
    // goes into the error.
    if (n <= 0) return vane::Fail("paid-server.mjs exited before listening: " + line);
    line.append(buf, static_cast<size_t>(n));
  }
  line.resize(line.find('\n'));
  if (line.rfind("listening ", 0) != 0) return vane::Fail("unexpected first line from paid-server.mjs: " + line);
  // Skips the 10 characters of "listening ", so "listening 43117" gives 43117.
  server->port_ = std::stoi(line.substr(10));
  return server;
}

PeerServer::~PeerServer() {
  Kill();
  close(out_);
}

void PeerServer::Kill() {
  // pid_ is 0 after a first Kill, so the destructor's call does nothing.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // Retries on EINTR so the child is reaped rather than left a zombie.
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
}

std::string PeerServer::Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

int UnusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // sin_port is still 0 from the zero initialisation, so the kernel picks a port; getsockname
  // reads it back.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace mcp::testing
