#include "vane/mcp_client/transport.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "vane/redact/redact.h"

namespace vane::mcp {
namespace {

constexpr size_t kMaxPostsInFlight = 64;
constexpr long kPostLaterTimeoutMs = 30'000;
constexpr size_t kReplyTextKept = 512;      // of a POST's answer, for error texts
constexpr long kStreamBufferBytes = 256 << 10;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Settings every handle shares: no signals (threads), http and https only,
// TLS peer and host always verified, proxies from the environment (curl's
// default), keep-alive probes so a vanished peer is noticed.
void SetCommonOptions(CURL* h, char* error_text) {
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "vane-mcp-client");
  if (error_text != nullptr) curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
}

curl_slist* JsonPostHeaders() {
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
  if (list != nullptr) list = curl_slist_append(list, "Accept: application/json, text/event-stream");
  if (list != nullptr) list = curl_slist_append(list, "Expect:");  // no 100-continue round trip
  return list;
}

std::string CurlText(CURLcode code, const char* error_text) {
  return error_text != nullptr && error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
}

long Millis(std::chrono::milliseconds d) { return static_cast<long>(std::max<std::chrono::milliseconds::rep>(d.count(), 1)); }

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// True for "text/event-stream", parameters and letter case aside.
bool IsEventStream(const char* content_type) {
  if (content_type == nullptr) return false;
  std::string_view type(content_type);
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  constexpr std::string_view kWanted = "text/event-stream";
  return std::ranges::equal(type, kWanted, [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
}

// Printable start of a server's answer, for an error text.
std::string Snippet(std::string_view text) {
  std::string out;
  for (const char c : text) out.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

// ---- EventStream ----

struct EventStream::Outgoing {
  CURL* handle = nullptr;
  std::string body;
};

EventStream::EventStream(std::string url, std::chrono::milliseconds connect_timeout, size_t max_event_bytes,
                         EventHandler on_event, EndHandler on_end)
    : url_(std::move(url)),
      connect_timeout_(connect_timeout),
      on_event_(std::move(on_event)),
      on_end_(std::move(on_end)),
      parser_(max_event_bytes) {}

EventStream::~EventStream() {
  Stop();
  if (stream_ != nullptr) curl_easy_cleanup(stream_);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  curl_slist_free_all(stream_headers_);
  curl_slist_free_all(post_headers_);
}

vane::Status EventStream::Start() {
  InitCurlOnce();
  multi_ = curl_multi_init();
  stream_ = curl_easy_init();
  stream_headers_ = curl_slist_append(nullptr, "Accept: text/event-stream");
  if (stream_headers_ != nullptr) stream_headers_ = curl_slist_append(stream_headers_, "Cache-Control: no-cache");
  post_headers_ = JsonPostHeaders();
  if (multi_ == nullptr || stream_ == nullptr || stream_headers_ == nullptr || post_headers_ == nullptr) {
    return vane::Fail("failed to open event stream: cannot create a curl handle");
  }
  SetCommonOptions(stream_, error_text_);
  curl_easy_setopt(stream_, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(stream_, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(stream_, CURLOPT_HTTPHEADER, stream_headers_);
  curl_easy_setopt(stream_, CURLOPT_CONNECTTIMEOUT_MS, Millis(connect_timeout_));
  curl_easy_setopt(stream_, CURLOPT_BUFFERSIZE, kStreamBufferBytes);
  curl_easy_setopt(stream_, CURLOPT_WRITEFUNCTION, &EventStream::OnData);
  curl_easy_setopt(stream_, CURLOPT_WRITEDATA, this);
  if (curl_multi_add_handle(multi_, stream_) != CURLM_OK) {
    return vane::Fail("failed to open event stream: cannot start the transfer");
  }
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
  curl_multi_wakeup(multi_);
}

void EventStream::Stop() {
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
      queued.swap(queue_);
    }
    for (auto& [url, body] : queued) {
      auto post = std::make_unique<Outgoing>();
      post->body = std::move(body);
      post->handle = curl_easy_init();
      if (post->handle == nullptr) {
        std::lock_guard lock(queue_mu_);
        --in_flight_;
        continue;
      }
      SetCommonOptions(post->handle, nullptr);
      curl_easy_setopt(post->handle, CURLOPT_URL, url.c_str());  // curl copies strings it is given
      curl_easy_setopt(post->handle, CURLOPT_HTTPHEADER, post_headers_);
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
    if (const auto mc = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr); mc != CURLM_OK) {
      end = vane::Error(std::string("event stream failed: ") + curl_multi_strerror(mc));
      break;
    }
  }
  for (auto& post : outgoing) {
    curl_multi_remove_handle(multi_, post->handle);
    curl_easy_cleanup(post->handle);
  }
  curl_multi_remove_handle(multi_, stream_);
  if (end && !stop_) on_end_(std::move(*end));
}

size_t EventStream::OnData(char* data, size_t size, size_t count, void* self_ptr) {
  auto& self = *static_cast<EventStream*>(self_ptr);
  const size_t bytes = size * count;
  if (!self.opened_) {
    if (auto error = self.CheckResponse()) {
      self.failure_ = std::move(error);
      return CURL_WRITEFUNC_ERROR;
    }
    self.opened_ = true;
  }
  auto parsed = self.parser_.Feed(std::string_view(data, bytes), self.events_);
  for (auto& event : self.events_) {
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
    return vane::Error("failed to open event stream: " + redact::UrlCredentials(url_) + " answered with content type \"" +
                       (type != nullptr ? type : "") + "\", not text/event-stream");
  }
  return std::nullopt;
}

vane::Error EventStream::EndReason(CURLcode code) {
  if (failure_) return *failure_;
  if (!opened_) {
    if (code != CURLE_OK) return vane::Error("failed to open event stream: " + CurlText(code, error_text_));
    if (auto error = CheckResponse()) return *error;
  }
  if (code == CURLE_OK) return vane::Error("event stream ended");
  return vane::Error("event stream failed: " + CurlText(code, error_text_));
}

// ---- MessagePoster ----

namespace {

struct PostContext {
  std::string* reply;
  const std::atomic<bool>* abort;
};

size_t KeepReplyStart(char* data, size_t size, size_t count, void* ctx) {
  auto* reply = static_cast<PostContext*>(ctx)->reply;
  const size_t bytes = size * count;
  if (reply->size() < kReplyTextKept) reply->append(data, std::min(bytes, kReplyTextKept - reply->size()));
  return bytes;
}

int CheckAbort(void* ctx, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<PostContext*>(ctx)->abort->load() ? 1 : 0;
}

}  // namespace

MessagePoster::MessagePoster() {
  InitCurlOnce();
  handle_ = curl_easy_init();
  headers_ = JsonPostHeaders();
  if (handle_ == nullptr) return;
  SetCommonOptions(handle_, error_text_);
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &KeepReplyStart);
  curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &CheckAbort);
  curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
}

MessagePoster::~MessagePoster() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
  curl_slist_free_all(headers_);
}

vane::Status MessagePoster::Post(const std::string& url, std::string_view body, std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds connect_timeout, const std::atomic<bool>& abort) {
  if (handle_ == nullptr || headers_ == nullptr) return vane::Fail("cannot create a curl handle");
  reply_.clear();
  error_text_[0] = '\0';
  PostContext ctx{&reply_, &abort};
  curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, Millis(timeout));
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, Millis(std::min(timeout, connect_timeout)));
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &ctx);
  curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, &ctx);
  const CURLcode code = curl_easy_perform(handle_);
  if (code == CURLE_ABORTED_BY_CALLBACK) return vane::Fail("session closed");
  if (code != CURLE_OK) return vane::Fail(CurlText(code, error_text_));
  long status = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    std::string text = "HTTP " + std::to_string(status) + " from " + redact::UrlCredentials(url);
    if (auto start = Snippet(reply_); !start.empty()) text += ": " + start;
    return vane::Fail(std::move(text));
  }
  return {};
}

}  // namespace vane::mcp
