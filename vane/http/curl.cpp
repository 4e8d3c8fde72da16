/*
 * Supplies what each libcurl client wires into its handles: global set-up guarded by a once flag,
 * default options and timeout values, and a BodySink whose static Write is curl's write callback
 * with the sink as its user pointer. Error texts come from curl's buffer or its code, and Excerpt
 * shortens them to one line.
 */
#include "vane/http/curl.h"

#include <algorithm>
#include <mutex>

namespace vane::http {

void InitOnce() {
  static std::once_flag once;
  // call_once runs curl_global_init exactly once, even when several threads arrive together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void SetSafeDefaults(CURL* handle, char* error_text) {
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (error_text != nullptr) curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
}

long Millis(std::chrono::milliseconds d) {
  // Zero or negative durations become 1 ms.
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(d.count(), 1));
}

std::string ErrorText(CURLcode code, const char* error_text) {
  return error_text != nullptr && error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
}

std::string Excerpt(std::string_view text, size_t max) {
  size_t end = std::min(text.size(), max);
  if (end < text.size()) {
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  std::string out(text.substr(0, end));
  std::replace_if(
      out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, ' ');
  const size_t first = out.find_first_not_of(' ');
  // Text that is all blanks becomes empty, although "..." is still added when the text was cut.
  out = first == std::string::npos ? "" : out.substr(first, out.find_last_not_of(' ') - first + 1);
  if (end < text.size()) out += "...";
  return out;
}

bool HeaderList::Add(const std::string& line) {
  curl_slist* next = curl_slist_append(list_, line.c_str());
  // On failure, curl_slist_append returns null and list_ keeps the earlier lines.
  if (next != nullptr) list_ = next;
  return next != nullptr;
}

void BodySink::Attach(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &BodySink::Write);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
}

size_t BodySink::Write(char* data, size_t size, size_t count, void* sink_ptr) {
  auto& sink = *static_cast<BodySink*>(sink_ptr);
  const size_t bytes = size * count;
  // body_ never grows past limit_, so this subtraction cannot wrap.
  const size_t room = sink.limit_ - sink.body_.size();
  if (bytes > room) {
    sink.overflowed_ = true;
    if (sink.overflow_ == Overflow::kFail) return 0;  // not `bytes`: curl ends the transfer
    // Keeps what fits and reports the whole chunk as taken so curl reads on. Later chunks find no
    // room and are dropped.
    sink.body_.append(data, room);
    return bytes;
  }
  sink.body_.append(data, bytes);
  return bytes;
}

}  // namespace vane::http
