// The local paid-tool MCP server (tests/peer/paid-server.mjs) in a real Node
// process on loopback, for the length of a test.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace mcp::testing {

class PeerServer {
 public:
  // Runs `node paid-server.mjs --port 0 <args...>` and waits up to 20 s for
  // its "listening <port>" line.
  static vane::Result<std::unique_ptr<PeerServer>> Start(const std::vector<std::string>& args);
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;
  ~PeerServer();  // Kill()

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(const std::string& path = "/sse") const;
  // Ends the process at once (SIGKILL) and reaps it. Idempotent.
  void Kill();

 private:
  PeerServer(pid_t pid, int out) : pid_(pid), out_(out) {}
  pid_t pid_;
  int out_;  // read end of the server's standard output
  int port_ = 0;
};

// A loopback port on which nothing listens (it was bound and released).
int UnusedPort();

}  // namespace mcp::testing
