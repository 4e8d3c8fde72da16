// What the codebase's libcurl clients share: the one-time set-up, the options
// every handle takes, header lists, a bounded response body and error texts.
// Each client keeps its own headers, timeouts and error wording.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <curl/curl.h>

namespace vane::http {

// Sets libcurl up for the process, once; safe from any thread. Call it before
// creating a handle.
void InitOnce();

// The options every handle takes: http and https only, TLS peer and host always
// verified, and, when `error_text` is not null, curl's text of a failure written
// there (CURL_ERROR_SIZE bytes that must outlive its use by the handle).
// Proxies come from the environment, as curl's default.
void SetSafeDefaults(CURL* handle, char* error_text);

// `d` in milliseconds for a curl timeout, at least 1: curl reads 0 as no limit.
long Millis(std::chrono::milliseconds d);

// The text of a failed transfer: what curl wrote to the handle's error buffer,
// or the code's generic text when it wrote nothing.
std::string ErrorText(CURLcode code, const char* error_text);

// At most `max` bytes of `text` on one line, for an error text: control
// characters and DEL read as blanks, blanks trimmed at both ends, and a longer
// text cut at a UTF-8 character boundary and marked "...".
std::string Excerpt(std::string_view text, size_t max);

// An owned list of request header lines ("Name: value") for CURLOPT_HTTPHEADER.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list_); }

  // Appends `line`; false, with the list as it was, when memory ran out.
  bool Add(const std::string& line);
  // The list for curl, or null while empty.
  curl_slist* get() const noexcept { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// A response body kept in memory up to `limit` bytes. Past the limit, kFail
// ends the transfer (curl reports CURLE_WRITE_ERROR) and kKeepStart keeps the
// first `limit` bytes and reads on; either way Overflowed() turns true.
class BodySink {
 public:
  enum class Overflow { kFail, kKeepStart };

  BodySink(size_t limit, Overflow overflow) : limit_(limit), overflow_(overflow) {}

  // Makes this sink the handle's write function; it must outlive the handle's transfers.
  void Attach(CURL* handle);
  // Forgets the body of an earlier transfer, keeping its memory.
  void Clear() noexcept {
    body_.clear();
    overflowed_ = false;
  }
  const std::string& Body() const noexcept { return body_; }
  std::string TakeBody() noexcept { return std::move(body_); }
  bool Overflowed() const noexcept { return overflowed_; }

  // CURLOPT_WRITEFUNCTION for a BodySink* as CURLOPT_WRITEDATA.
  static size_t Write(char* data, size_t size, size_t count, void* sink);

 private:
  size_t limit_;
  Overflow overflow_;
  std::string body_;
  bool overflowed_ = false;
};

}  // namespace vane::http
