// Frames arbitrary bytes as a server-sent event stream. The parser, fed the
// stream whole or in chunks of any size, must give the events of a plain
// line-by-line reading of the same bytes, and fail at the same event when
// one passes the size cap.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vane/mcp_client/sse.h"

namespace {

struct Outcome {
  std::vector<vane::mcp::SseEvent> events;
  bool failed = false;
};

bool operator==(const Outcome& a, const Outcome& b) {
  return a.failed == b.failed &&
         std::ranges::equal(a.events, b.events, [](const vane::mcp::SseEvent& x, const vane::mcp::SseEvent& y) {
           return x.Type == y.Type && x.Data == y.Data;
         });
}

// The stream read line by line; an event whose data (each line followed by LF)
// and type together pass `cap` bytes fails the stream, even while its last
// line is still coming.
Outcome Reference(std::string_view s, size_t cap) {
  Outcome out;
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  std::string data, type;
  for (size_t i = 0; i < s.size();) {
    size_t end = s.find_first_of("\r\n", i);
    const bool finished = end != std::string_view::npos;
    if (!finished) end = s.size();
    const std::string_view line = s.substr(i, end - i);
    i = finished ? end + (s.substr(end, 2) == "\r\n" ? 2 : 1) : end;
    if (line.empty()) {
      if (!data.empty()) {
        data.pop_back();
        out.events.push_back({type.empty() ? "message" : type, data});
      }
      data.clear();
      type.clear();
      continue;
    }
    const size_t colon = line.find(':');
    if (!finished && colon == std::string_view::npos) break;  // the field is not known yet
    const std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (name == "data") {
      data.append(value);
      if (finished) data.push_back('\n');
    } else if (name == "event") {
      type.assign(value);
    } else {
      continue;
    }
    if (data.size() + type.size() > cap) {
      out.failed = true;
      break;
    }
  }
  return out;
}

// Feeds `s` in chunks whose sizes come from `seed`.
Outcome Chunked(std::string_view s, size_t cap, uint32_t seed) {
  vane::mcp::SseParser parser(cap);
  Outcome out;
  while (!s.empty()) {
    seed = seed * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(s.size(), (seed >> 16) % 8 + 1);
    if (!parser.Feed(s.substr(0, n), out.events)) {
      out.failed = true;
      // Once failed, the parser stays failed.
      if (parser.Feed("\n\ndata: x\n\n", out.events)) std::abort();
      return out;
    }
    s.remove_prefix(n);
  }
  return out;
}

Outcome Whole(std::string_view s, size_t cap) {
  vane::mcp::SseParser parser(cap);
  Outcome out;
  out.failed = !parser.Feed(s, out.events);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes pick the chunk sizes and the cap; the rest is the stream.
  const uint32_t seed = data[0];
  const size_t cap = data[1] < 128 ? size_t{1} << 20 : data[1] - 127u;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

  const Outcome want = Reference(stream, cap);
  if (!(Whole(stream, cap) == want) || !(Chunked(stream, cap, seed) == want)) std::abort();
  for (const auto& event : want.events) {
    if (event.Type.empty() || event.Data.size() >= cap) std::abort();
  }
  return 0;
}
