// The HTTP side of the HTTP+SSE transport, on libcurl: the event stream read
// on a thread of its own, and the POSTs that carry the client's messages.
// Internal to the module; the session (client.cpp) puts JSON-RPC on top.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "vane/base/error.h"
#include "vane/http/curl.h"
#include "vane/mcp_client/sse.h"

namespace vane::mcp {

// The event stream: a GET with "Accept: text/event-stream" whose body is
// parsed as server-sent events on a background thread. The stream has no time
// limit; only connecting to the server is bounded.
class EventStream {
 public:
  // Runs on the stream thread for each event, in order. An error ends the
  // stream with that error.
  using EventHandler = std::function<vane::Status(SseEvent&&)>;
  // Runs on the stream thread once, when the stream ends by itself (not after
  // Stop), with the reason: "failed to open event stream: ...", "event stream
  // ended", "event stream failed: ..." or an EventHandler's error.
  using EndHandler = std::function<void(vane::Error)>;

  EventStream(std::string url, std::chrono::milliseconds connect_timeout, size_t max_event_bytes, EventHandler on_event,
              EndHandler on_end);
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  ~EventStream();  // Stop()

  // Opens the stream on a new thread. Fails only when the thread or the curl
  // handles cannot be made; everything the server does arrives at EndHandler.
  vane::Status Start();
  // Sends `body` as a JSON POST to `url` from the stream thread without
  // waiting for it (answers to server requests, cancellations). At most 64
  // such messages are in flight; more are dropped. Each gets 30 s.
  void PostLater(std::string url, std::string body);
  // Ends the stream and any message in flight, and joins the thread.
  // Idempotent; never call it from an EventHandler or EndHandler.
  void Stop();

 private:
  struct Outgoing;
  void Run();
  static size_t OnData(char* data, size_t size, size_t count, void* self);
  std::optional<vane::Error> CheckResponse();
  vane::Error EndReason(CURLcode code);

  std::string url_;
  std::chrono::milliseconds connect_timeout_;
  EventHandler on_event_;
  EndHandler on_end_;
  SseParser parser_;
  std::vector<SseEvent> events_;
  std::optional<vane::Error> failure_;     // why the stream was aborted from OnData
  bool opened_ = false;                    // status and content type were checked and fit
  char error_text_[CURL_ERROR_SIZE] = {};  // curl's CURLOPT_ERRORBUFFER

  CURLM* multi_ = nullptr;
  CURL* stream_ = nullptr;
  http::HeaderList stream_headers_;
  http::HeaderList post_headers_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex stop_mu_;  // serialises Stop
  std::mutex queue_mu_;
  std::vector<std::pair<std::string, std::string>> queue_;  // (url, body) waiting for the stream thread
  size_t in_flight_ = 0;                                    // queued or being sent; guarded by queue_mu_
};

// Blocking JSON POSTs that reuse one connection. One Post at a time.
class MessagePoster {
 public:
  MessagePoster();
  MessagePoster(const MessagePoster&) = delete;
  MessagePoster& operator=(const MessagePoster&) = delete;
  ~MessagePoster();

  // POSTs `body` to `url` with Content-Type application/json and expects a 2xx
  // answer, within `timeout` (connecting within `connect_timeout`). Fails with
  // curl's text, "HTTP <status> from <url>: <start of the body>", or "session
  // closed" when `abort` turns true meanwhile (noticed within about a second).
  vane::Status Post(const std::string& url, std::string_view body, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds connect_timeout, const std::atomic<bool>& abort);

 private:
  CURL* handle_ = nullptr;
  http::HeaderList headers_;
  http::BodySink reply_;  // the start of the answer's body, for error texts
  char error_text_[CURL_ERROR_SIZE] = {};
};

}  // namespace vane::mcp
