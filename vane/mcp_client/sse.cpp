#include "vane/mcp_client/sse.h"

#include <algorithm>
#include <cstring>

namespace vane::mcp {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Field names are kept up to this length: enough to tell "data" and "event"
// from everything else without holding a long name.
constexpr size_t kNameKept = 6;

// Makes room for `extra` more bytes in `s`, growing it by half at least:
// a large event then holds at most half as much again as its size (a string
// left to itself doubles), which keeps a large tool result's peak low.
void Reserve(std::string& s, size_t extra) {
  if (s.capacity() - s.size() >= extra) return;
  std::string bigger;
  bigger.reserve(s.size() + std::max(extra, s.size() / 2));
  bigger.append(s);
  s.swap(bigger);
}

// The first CR or LF in [p, end), or end.
const char* FindLineEnd(const char* p, const char* end) {
  const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
  const char* limit = lf != nullptr ? lf : end;
  const auto* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(limit - p)));
  return cr != nullptr ? cr : limit;
}

}  // namespace

vane::Status SseParser::Feed(std::string_view bytes, std::vector<SseEvent>& out) {
  if (failed_) return Overflow();
  if (!started_) {
    while (bom_matched_ < kByteOrderMark.size() && !bytes.empty() && bytes.front() == kByteOrderMark[bom_matched_]) {
      ++bom_matched_;
      bytes.remove_prefix(1);
    }
    if (bom_matched_ < kByteOrderMark.size() && bytes.empty()) return {};  // not decided yet
    started_ = true;
    // A partial mark was ordinary text after all.
    if (bom_matched_ < kByteOrderMark.size() && bom_matched_ > 0) {
      if (auto status = Consume(kByteOrderMark.substr(0, bom_matched_), out); !status) return status;
    }
  }
  return Consume(bytes, out);
}

vane::Status SseParser::Consume(std::string_view bytes, std::vector<SseEvent>& out) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    if (after_cr_) {
      after_cr_ = false;
      if (*p == '\n') {
        ++p;
        continue;
      }
    }
    if (in_name_) {
      const char c = *p++;
      if (c == '\r' || c == '\n') {
        after_cr_ = c == '\r';
        if (auto status = EndLine(out); !status) return status;
      } else if (c == ':') {
        line_empty_ = false;
        in_name_ = false;
        StartValue();
      } else {
        line_empty_ = false;
        if (name_.size() < kNameKept) name_.push_back(c);
      }
      continue;
    }
    if (skip_blank_) {
      skip_blank_ = false;
      if (*p == ' ') {
        ++p;
        continue;
      }
    }
    const char* stop = FindLineEnd(p, end);
    if (stop > p) {
      if (auto status = Append(std::string_view(p, static_cast<size_t>(stop - p))); !status) return status;
    }
    p = stop;
    if (p < end) {
      after_cr_ = *p++ == '\r';
      if (auto status = EndLine(out); !status) return status;
    }
  }
  return {};
}

void SseParser::StartValue() {
  skip_blank_ = true;
  // A comment has the empty name; like any unknown field its value is dropped.
  field_ = name_ == "data" ? Field::kData : name_ == "event" ? Field::kEvent : Field::kIgnore;
  if (field_ == Field::kEvent) type_.clear();  // "event" replaces the type, it doesn't add to it
}

vane::Status SseParser::Append(std::string_view value) {
  if (field_ == Field::kIgnore) return {};
  if (data_.size() + type_.size() + value.size() > max_event_bytes_) return Overflow();
  std::string& target = field_ == Field::kData ? data_ : type_;
  Reserve(target, value.size());
  target.append(value);
  return {};
}

vane::Status SseParser::EndLine(std::vector<SseEvent>& out) {
  if (line_empty_) {
    // Dispatch. An event without data is dropped with its type.
    if (!data_.empty()) {
      data_.pop_back();  // the LF after the last data line
      out.push_back(SseEvent{type_.empty() ? std::string("message") : std::move(type_), std::move(data_)});
    }
    data_.clear();
    type_.clear();
  } else {
    if (in_name_) StartValue();  // a bare field name: the field with an empty value
    if (field_ == Field::kData) {
      if (data_.size() + type_.size() + 1 > max_event_bytes_) return Overflow();
      data_.push_back('\n');
    }
  }
  name_.clear();
  field_ = Field::kIgnore;
  in_name_ = true;
  line_empty_ = true;
  skip_blank_ = false;
  return {};
}

vane::Status SseParser::Overflow() {
  failed_ = true;
  return vane::Fail("event stream sent an event larger than " + std::to_string(max_event_bytes_) + " bytes");
}

}  // namespace vane::mcp
