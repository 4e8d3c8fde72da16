// The framing of a server-sent event stream, parsed as the bytes arrive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vane/base/error.h"

namespace vane::mcp {

// One dispatched event: `Type` is the last "event" field, "message" when the
// event named none; `Data` is its "data" lines joined with LF.
struct SseEvent {
  std::string Type;
  std::string Data;
};

// Incremental parser of an event stream fed in chunks of any size. Lines end
// in LF, CRLF or CR (a CRLF may be split across chunks); "field:value" drops
// one blank after the colon; a line without a colon is a field with an empty
// value; lines starting with ":" are comments; fields other than "event" and
// "data" are ignored; a blank line dispatches the event, unless it has no
// data line; a UTF-8 byte order mark at the start of the stream is skipped.
// An unfinished event when the stream ends is never dispatched.
class SseParser {
 public:
  // `max_event_bytes` caps one event (its data and type together).
  explicit SseParser(size_t max_event_bytes) : max_event_bytes_(max_event_bytes) {}

  // Parses the next bytes of the stream and appends each event they complete
  // to `out`. Fails with "event stream sent an event larger than N bytes" once
  // an event passes the cap; after a failure every call fails.
  vane::Status Feed(std::string_view bytes, std::vector<SseEvent>& out);

 private:
  enum class Field : unsigned char { kIgnore, kData, kEvent };

  vane::Status Consume(std::string_view bytes, std::vector<SseEvent>& out);
  vane::Status Append(std::string_view value);
  vane::Status EndLine(std::vector<SseEvent>& out);
  void StartValue();
  vane::Status Overflow();

  size_t max_event_bytes_;
  std::string data_;  // "data" values, each followed by LF
  std::string type_;  // the last "event" value
  std::string name_;  // field name of the current line, up to its colon
  Field field_ = Field::kIgnore;
  bool in_name_ = true;      // still before the colon of the current line
  bool line_empty_ = true;   // nothing but the line end so far
  bool skip_blank_ = false;  // the value's first byte is a blank to drop
  bool after_cr_ = false;    // the last line ended in CR: a LF right after it belongs to it
  size_t bom_matched_ = 0;   // bytes of a leading byte order mark seen so far
  bool started_ = false;     // past the place where a byte order mark could be
  bool failed_ = false;
};

}  // namespace vane::mcp
