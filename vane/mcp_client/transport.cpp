/*
 * Runs the HTTP side of the SSE transport on libcurl. EventStream owns a multi handle on which its
 * own thread drives the long-lived GET of the event stream, together with POSTs queued by
 * PostLater whose outcomes are ignored. Received bytes pass through OnData into the SseParser, and
 * each completed event goes to the event handler. When the stream ends or fails, the thread
 * reports the reason once through the end handler, unless Stop caused the exit. MessagePoster
 * holds one reusable easy handle for blocking POSTs, reporting a status and, on an HTTP failure,
 * an excerpt of the answer; an atomic flag checked by curl's progress callback aborts a POST in
 * flight.
 */
#include "vane/mcp_client/transport.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "vane/redact/redact.h"

namespace vane::mcp {
namespace {

// Counts queued and running PostLater messages together; once 64 are counted, further messages are
// dropped silently.
constexpr size_t kMaxPostsInFlight = 64;
constexpr long kPostLaterTimeoutMs = 30'000;
constexpr size_t kReplyExcerptBytes = 512;  // of a POST's answer, for error texts
// The receive buffer requested for the event stream's transfer: 256 KiB.
constexpr long kStreamBufferBytes = 256 << 10;

// Options every handle of the transport takes besides the safe defaults: no
// signals (threads), keep-alive probes so that a vanished peer is noticed.
void SetCommonOptions(CURL* h, char* error_text) {
  http::SetSafeDefaults(h, error_text);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "vane-mcp-client");
}

// Both the blocking poster and the queued posts use this list; it returns false as soon as any
// header cannot be added.
bool AddJsonPostHeaders(http::HeaderList& list) {
  return list.Add("Content-Type: application/json") && list.Add("Accept: application/json, text/event-stream") &&
         list.Add("Expect:");  // no 100-continue round trip
}

// Claims every byte so that curl does not fail the transfer; the body of a queued post is dropped.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// True for "text/event-stream", parameters and letter case aside.
bool IsEventStream(const char* content_type) {
  // For example, "Text/Event-Stream ; charset=utf-8" is cut at ';', its trailing blank is trimmed,
  // and it then matches after lowercasing A to Z; a leading blank is not trimmed, so it would not
  // match.
  if (content_type == nullptr) return false;
  std::string_view type(content_type);
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  constexpr std::string_view kWanted = "text/event-stream";
  return std::ranges::equal(type, kWanted, [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
}

}  // namespace

// ---- EventStream ----

struct EventStream::Outgoing {
  CURL* handle = nullptr;
  // libcurl does not copy CURLOPT_POSTFIELDS data, so the body must live here until its handle is
  // cleaned up.
  std::string body;
};

EventStream::EventStream(std::string url, std::chrono::milliseconds connect_timeout, size_t max_event_bytes,
                         EventHandler on_event, EndHandler on_end)
    : url_(std::move(url)),
      connect_timeout_(connect_timeout),
      on_event_(std::move(on_event)),
      on_end_(std::move(on_end)),
      parser_(max_event_bytes) {}

// Stop joins the thread first, so it no longer uses the handles when they are freed.
EventStream::~EventStream() {
  Stop();
  if (stream_ != nullptr) curl_easy_cleanup(stream_);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

// On any failure here, the handles already created are left for the destructor to free.
vane::Status EventStream::Start() {
  http::InitOnce();
  multi_ = curl_multi_init();
  stream_ = curl_easy_init();
  if (multi_ == nullptr || stream_ == nullptr || !stream_headers_.Add("Accept: text/event-stream") ||
      !stream_headers_.Add("Cache-Control: no-cache") || !AddJsonPostHeaders(post_headers_)) {
    return vane::Fail("failed to open event stream: cannot create a curl handle");
  }
  SetCommonOptions(stream_, error_text_);
  curl_easy_setopt(stream_, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(stream_, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(stream_, CURLOPT_HTTPHEADER, stream_headers_.get());
  // Only connecting is bounded; the stream itself has no total timeout, since it stays open for
  // the whole session.
  curl_easy_setopt(stream_, CURLOPT_CONNECTTIMEOUT_MS, http::Millis(connect_timeout_));
  curl_easy_setopt(stream_, CURLOPT_BUFFERSIZE, kStreamBufferBytes);
  curl_easy_setopt(stream_, CURLOPT_WRITEFUNCTION, &EventStream::OnData);
  // The static callback receives `this` back through WRITEDATA and gets its state from it.
  curl_easy_setopt(stream_, CURLOPT_WRITEDATA, this);
  if (curl_multi_add_handle(multi_, stream_) != CURLM_OK) {
    return vane::Fail("failed to open event stream: cannot start the transfer");
  }
  // The thread starts only after the stream handle is on the multi handle, so its first perform
  // already drives the GET; std::thread reports a failure to start by throwing system_error.
  try {
    thread_ = std::thread(&EventStream::Run, this);
  } catch (const std::system_error& e) {
    return vane::Fail(std::string("failed to open event stream: cannot start its thread: ") + e.what());
  }
  return {};
}

void EventStream::PostLater(std::string url, std::string body) {
  {
    std::lock_guard lock(queue_mu_);
    if (in_flight_ >= kMaxPostsInFlight) return;
    ++in_flight_;
    queue_.emplace_back(std::move(url), std::move(body));
  }
  // The wakeup lets the thread add the post at once instead of waiting out its poll.
  curl_multi_wakeup(multi_);
}

void EventStream::Stop() {
  // The mutex serializes Stop calls: the first one joins the thread, and a later one finds it no
  // longer joinable.
  std::lock_guard lock(stop_mu_);
  stop_ = true;
  if (multi_ != nullptr) curl_multi_wakeup(multi_);
  if (thread_.joinable()) thread_.join();
}

void EventStream::Run() {
  std::vector<std::unique_ptr<Outgoing>> outgoing;
  std::optional<vane::Error> end;
  while (!stop_) {
    std::vector<std::pair<std::string, std::string>> queued;
    {
      std::lock_guard lock(queue_mu_);
      // Swapping keeps the lock short; all curl work below happens outside it.
      queued.swap(queue_);
    }
    for (auto& [url, body] : queued) {
      auto post = std::make_unique<Outgoing>();
      post->body = std::move(body);
      post->handle = curl_easy_init();
      // When no handle can be created, the message is dropped and its slot is freed.
      if (post->handle == nullptr) {
        std::lock_guard lock(queue_mu_);
        --in_flight_;
        continue;
      }
      SetCommonOptions(post->handle, nullptr);
      curl_easy_setopt(post->handle, CURLOPT_URL, url.c_str());  // curl copies strings it is given
      curl_easy_setopt(post->handle, CURLOPT_HTTPHEADER, post_headers_.get());
      curl_easy_setopt(post->handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->body.size()));
      curl_easy_setopt(post->handle, CURLOPT_POSTFIELDS, post->body.data());
      curl_easy_setopt(post->handle, CURLOPT_TIMEOUT_MS, kPostLaterTimeoutMs);
      curl_easy_setopt(post->handle, CURLOPT_WRITEFUNCTION, &Discard);
      curl_easy_setopt(post->handle, CURLOPT_PRIVATE, post.get());
      curl_multi_add_handle(multi_, post->handle);
      outgoing.push_back(std::move(post));
    }

    int running = 0;
    if (const auto mc = curl_multi_perform(multi_, &running); mc != CURLM_OK) {
      end = vane::Error(std::string("event stream failed: ") + curl_multi_strerror(mc));
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* const done = msg->easy_handle;  // `msg` dies with the handle's removal
      if (done == stream_) {
        // The stream's reason is recorded, and completed posts still get drained before the loop
        // exits.
        end = EndReason(msg->data.result);
        continue;
      }
      // A PostLater message is done; its outcome changes nothing.
      curl_multi_remove_handle(multi_, done);
      curl_easy_cleanup(done);
      std::erase_if(outgoing, [&](const auto& p) { return p->handle == done; });
      std::lock_guard lock(queue_mu_);
      --in_flight_;
    }
    if (end) break;
    // Waiting at most 1000 ms means stop_ is checked at least once a second even without a wakeup.
    if (const auto mc = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr); mc != CURLM_OK) {
      end = vane::Error(std::string("event stream failed: ") + curl_multi_strerror(mc));
      break;
    }
  }
  // Posts still running when the loop ends are abandoned.
  for (auto& post : outgoing) {
    curl_multi_remove_handle(multi_, post->handle);
    curl_easy_cleanup(post->handle);
  }
  // The stream handle is only detached here; the destructor frees it.
  curl_multi_remove_handle(multi_, stream_);
  // The end handler is skipped after Stop, so ending caused by closing is never reported as a
  // failure.
  if (end && !stop_) on_end_(std::move(*end));
}

size_t EventStream::OnData(char* data, size_t size, size_t count, void* self_ptr) {
  auto& self = *static_cast<EventStream*>(self_ptr);
  const size_t bytes = size * count;
  // Headers are complete by the first body chunk, so status and content type are checked once,
  // here; a mismatch fails the transfer, and the stored reason is later returned by EndReason.
  if (!self.opened_) {
    if (auto error = self.CheckResponse()) {
      self.failure_ = std::move(error);
      return CURL_WRITEFUNC_ERROR;
    }
    self.opened_ = true;
  }
  auto parsed = self.parser_.Feed(std::string_view(data, bytes), self.events_);
  for (auto& event : self.events_) {
    // Events parsed before a parser failure are still delivered; a handler's error stops delivery
    // of the rest of this chunk and takes precedence over the parser's error.
    if (auto handled = self.on_event_(std::move(event)); !handled) {
      self.failure_ = std::move(handled.error());
      break;
    }
  }
  self.events_.clear();
  if (!self.failure_ && !parsed) self.failure_ = std::move(parsed.error());
  return self.failure_ ? CURL_WRITEFUNC_ERROR : bytes;
}

std::optional<vane::Error> EventStream::CheckResponse() {
  long status = 0;
  curl_easy_getinfo(stream_, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    return vane::Error("failed to open event stream: HTTP " + std::to_string(status) + " from " +
                       redact::UrlCredentials(url_));
  }
  const char* type = nullptr;
  curl_easy_getinfo(stream_, CURLINFO_CONTENT_TYPE, &type);
  if (!IsEventStream(type)) {
    return vane::Error("failed to open event stream: " + redact::UrlCredentials(url_) +
                       " answered with content type \"" + (type != nullptr ? type : "") + "\", not text/event-stream");
  }
  return std::nullopt;
}

// For example, a 404 with an empty body never reaches OnData, so opened_ stays false, curl returns
// CURLE_OK, and CheckResponse yields "HTTP 404 from <url>".
vane::Error EventStream::EndReason(CURLcode code) {
  if (failure_) return *failure_;
  if (!opened_) {
    if (code != CURLE_OK) return vane::Error("failed to open event stream: " + http::ErrorText(code, error_text_));
    if (auto error = CheckResponse()) return *error;
  }
  if (code == CURLE_OK) return vane::Error("event stream ended");
  return vane::Error("event stream failed: " + http::ErrorText(code, error_text_));
}

// ---- MessagePoster ----

namespace {

// A nonzero return makes curl abort the transfer with CURLE_ABORTED_BY_CALLBACK, which Post
// reports as "session closed".
int CheckAbort(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(abort)->load() ? 1 : 0;
}

}  // namespace

// One byte past the excerpt shows that the answer was longer.
MessagePoster::MessagePoster() : reply_(kReplyExcerptBytes + 1, http::BodySink::Overflow::kKeepStart) {
  http::InitOnce();
  handle_ = curl_easy_init();
  // If the handle cannot be set up, handle_ stays null and every Post fails.
  if (handle_ == nullptr) return;
  if (!AddJsonPostHeaders(headers_)) {
    curl_easy_cleanup(handle_);
    handle_ = nullptr;
    return;
  }
  SetCommonOptions(handle_, error_text_);
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_.get());
  reply_.Attach(handle_);
  curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &CheckAbort);
  // Turning progress reporting on is what makes curl call CheckAbort at all.
  curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
}

MessagePoster::~MessagePoster() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

// Each call reuses the one easy handle and reply buffer, so calls on one poster must not overlap.
vane::Status MessagePoster::Post(const std::string& url, std::string_view body, std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds connect_timeout, const std::atomic<bool>& abort) {
  if (handle_ == nullptr) return vane::Fail("cannot create a curl handle");
  // Clearing the previous reply and error text keeps stale text out of this call's error.
  reply_.Clear();
  error_text_[0] = '\0';
  curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, http::Millis(timeout));
  // Connecting is capped by the whole timeout; for example, a 5 s timeout with a 30 s connect
  // timeout connects within 5 s.
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, http::Millis(std::min(timeout, connect_timeout)));
  curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&abort));  // only read
  const CURLcode code = curl_easy_perform(handle_);
  if (code == CURLE_ABORTED_BY_CALLBACK) return vane::Fail("session closed");
  if (code != CURLE_OK) return vane::Fail(http::ErrorText(code, error_text_));
  long status = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    std::string text = "HTTP " + std::to_string(status) + " from " + redact::UrlCredentials(url);
    if (auto start = http::Excerpt(reply_.Body(), kReplyExcerptBytes); !start.empty()) text += ": " + start;
    return vane::Fail(std::move(text));
  }
  return {};
}

}  // namespace vane::mcp
