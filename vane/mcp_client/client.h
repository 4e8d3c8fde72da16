// An MCP client over the HTTP+SSE transport: connect ("initialize" and
// "notifications/initialized"), "tools/list" (first page), "tools/call" with
// "_meta", and closing the session.
//
// Limits, all set in SseTransportOptions, generous by default since the
// programs set no deadline of their own:
//   ConnectTimeout  30 s    from opening the event stream to its "endpoint" event
//                           (also bounds making each TCP/TLS connection)
//   RequestTimeout  5 min   the wait for each response; on giving up the client
//                           sends "notifications/cancelled" for that request
//   MaxEventBytes   64 MiB  one event of the stream (a tool result is one
//                           event); a larger one ends the session with an error
// Reading a message holds at most 8 times its size and 4 MiB, its text and
// the stream's buffer included (json::MemoryLimit); a message that needs more
// ends the session with an error naming the limit.
// The event stream itself has no time limit: a silent stream is normal while
// nothing is pending. A Context deadline bounds each call on top of these.
// Server certificates are always verified against the system's trust store;
// proxies come from the environment (http_proxy, https_proxy, no_proxy) as
// libcurl reads them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vane/base/context.h"
#include "vane/base/error.h"
#include "vane/json/value.h"
#include "vane/mcp_client/tool_call.h"

namespace vane::mcp {

// The protocol revision the client announces; the server may choose any of
// "2025-11-25", "2025-06-18", "2025-03-26" and "2024-11-05".
inline constexpr std::string_view kLatestProtocolVersion = "2025-11-25";

// A client's or server's name and version ("clientInfo", "serverInfo").
struct Implementation {
  std::string Name;
  std::string Version;
};

// Where and how to connect.
struct SseTransportOptions {
  std::string Endpoint;  // the event stream's absolute http(s) URL, e.g. "http://localhost:4022/sse"
  std::chrono::milliseconds ConnectTimeout = std::chrono::seconds(30);
  std::chrono::milliseconds RequestTimeout = std::chrono::minutes(5);
  size_t MaxEventBytes = size_t{64} << 20;
};

// One tool of a "tools/list" answer.
struct Tool {
  std::string Name;         // "name"
  std::string Description;  // "description"; empty when absent
  // "inputSchema" as the server wrote it, members in its order, compact
  // (json::CompactRaw); absent when absent or null.
  std::optional<std::string> InputSchema;
};

struct ListToolsResult {
  std::vector<Tool> Tools;  // in the server's order
  std::string NextCursor;   // "nextCursor"; the client never asks for further pages
};

// The detail of an error that the server answered a request with (a JSON-RPC
// error), reachable with Error::Find<mcp::RPCError>(). The error's text is
// "server answered <method> with error <code>: <message>".
struct RPCError : vane::ErrorDetail {
  int64_t Code = 0;
  std::string Message;
  json::Value Data;  // "data", null when absent
};

// A connected session. The server's event stream is read on a thread of the
// session's own. Calls may come from any thread, also at the same time. Every
// failure is an error value: a stream that ended or sent something that is not
// JSON-RPC fails every waiting and later call at once with the reason.
class ClientSession final : public ToolCaller {
 public:
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;
  ~ClientSession() override;  // Close()

  // "tools/list" without a cursor: the first page of tools.
  vane::Result<ListToolsResult> ListTools(const vane::Context& ctx);

  // "tools/call" with the name, the arguments and the "_meta" of `params`
  // (absent ones are left out; the payment in "_meta" goes out as written).
  // A tool's failure is a result with IsError true; an error value means the
  // request failed: "failed to send tools/call: ...", "timed out after 300s
  // waiting for response to tools/call", "connection lost while waiting for
  // response to tools/call: <reason>", an RPCError, or "invalid tools/call
  // result: ...".
  vane::Result<CallToolResult> CallTool(const vane::Context& ctx, const CallToolParams& params) override;

  // Ends the event stream and joins its thread; waiting calls fail with
  // "session closed", and so does every later call. Idempotent; never fails.
  vane::Status Close();

  // What the server announced in its "initialize" answer.
  const Implementation& ServerInfo() const;
  const std::string& ProtocolVersion() const;

 private:
  friend class Client;
  struct State;
  explicit ClientSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A client that announces `Implementation` to the servers it connects to.
class Client {
 public:
  explicit Client(Implementation implementation) : implementation_(std::move(implementation)) {}

  // Opens the event stream at `transport.Endpoint`, waits for its "endpoint"
  // event (resolved against the stream's URL; another origin is refused),
  // sends "initialize" and, once the server has answered with a protocol
  // revision the client knows, "notifications/initialized". Fails with
  // "invalid server URL ...", "failed to open event stream: ..." (refused
  // connection, "HTTP 404 from <url>", a content type other than
  // text/event-stream), "timed out after 30s waiting for the endpoint event
  // from <url>", an endpoint error, or the error of the "initialize" request.
  vane::Result<std::shared_ptr<ClientSession>> Connect(const vane::Context& ctx,
                                                       const SseTransportOptions& transport) const;

 private:
  Implementation implementation_;
};

}  // namespace vane::mcp
