// The JSON rules of the payment wire records.
//
// Writing: a record's members in declaration order (ObjectWriter); free-form
// values with object keys in ascending byte order and every number written as
// a double in its shortest round-trip text (no exponent for magnitudes in
// [1e-6, 1e21), one otherwise; whole numbers padded with zeros).
// Reading: keys match exactly first, then ignoring ASCII letter case; unknown
// keys are ignored; null keeps the empty value; members have strict kinds.
// Memory: every read of outside JSON holds at most MemoryLimit(its size).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vane/base/error.h"
#include "vane/json/value.h"

namespace vane::json {

// Deepest nesting of arrays and objects that Parse accepts.
inline constexpr int kMaxDepth = 512;

// The heap that glibc's malloc takes for a block of `n` bytes: a 16-byte
// multiple with an 8-byte header, 32 at least; nothing for no block.
constexpr size_t HeapBytes(size_t n) { return n == 0 ? 0 : std::max<size_t>(32, (n + 23) & ~size_t{15}); }

// What one read of outside JSON may hold at once, in HeapBytes: the reader
// charges each block of the tree it builds; record readers charge what they
// make of the tree and credit what they let go of it. A charge that would
// pass the limit is refused, and the read fails with Exceeded().
class MemoryBudget {
 public:
  explicit MemoryBudget(size_t limit) : limit_(limit) {}
  [[nodiscard]] bool Charge(size_t bytes) {
    if (bytes > limit_ - used_) return false;
    used_ += bytes;
    return true;
  }
  void Release(size_t bytes) { used_ -= std::min(bytes, used_); }
  size_t Limit() const { return limit_; }
  size_t Used() const { return used_; }
  // "reading it needs more than <limit> bytes of memory"
  vane::Error Exceeded() const;

 private:
  size_t limit_;
  size_t used_ = 0;
};

// The limit of reading `text_bytes` of JSON text: 7 bytes for each byte of
// text and 4 MiB, so that the text and all that is read from it stay within
// 8 times its size and 4 MiB (the allowance that small texts of many small
// values, such as tool lists, need).
inline constexpr size_t kMemoryPerTextByte = 7;
inline constexpr size_t kMemoryAllowance = size_t{4} << 20;
constexpr size_t MemoryLimit(size_t text_bytes) {
  return text_bytes > (SIZE_MAX - kMemoryAllowance) / kMemoryPerTextByte
             ? SIZE_MAX
             : kMemoryPerTextByte * text_bytes + kMemoryAllowance;
}

// Lets go of the tree below `v` and leaves it null, as assigning null would,
// but without the vector of every value that nlohmann's destructor fills on
// its way down (16 bytes a value, beyond any budget): the way to let go of a
// large tree read from outside.
void Release(Value& v);
void Release(OrderedValue& v);

// The HeapBytes of the tree below `v` (its own 16 bytes not counted).
size_t TreeBytes(const Value& v);
size_t TreeBytes(const OrderedValue& v);

// Whether `c` is JSON white space: space, tab, line feed or carriage return.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// The index of the first character at or after `i` that is not JSON white
// space; text.size() when there is none.
constexpr size_t SkipBlanks(std::string_view text, size_t i) {
  while (i < text.size() && IsBlank(text[i])) ++i;
  return i;
}

// Parses one JSON document (surrounding blanks allowed, nothing else), within
// a MemoryBudget of MemoryLimit(text.size()). Fails with "invalid JSON: ..."
// on malformed text, nesting deeper than kMaxDepth or a tree past the budget.
// Lenient where JavaScript's JSON.parse is: a number beyond a double's range
// reads as the nearest double or as an infinity; invalid UTF-8 in a string
// and an unpaired surrogate escape read as U+FFFD.
vane::Result<OrderedValue> Parse(std::string_view text);
// The same, charging the tree to `budget`, which is left holding its cost.
vane::Result<OrderedValue> Parse(std::string_view text, MemoryBudget& budget);
// The same two, into a value whose objects keep sorted keys.
vane::Result<Value> ParseValue(std::string_view text);
vane::Result<Value> ParseValue(std::string_view text, MemoryBudget& budget);
// Checks `text` as Parse does, without building anything (nor charging any
// memory), and calls `key` with each member name of its top-level object.
vane::Status Scan(std::string_view text, const std::function<void(std::string_view)>& key);

// Appends `s` as a JSON string. Invalid UTF-8 is written as U+FFFD.
void AppendString(std::string& out, std::string_view s);
// Appends `d` as JavaScript's String(d) writes it: the shortest digits that
// read back to `d`, padded with zeros up to the decimal point below 1e21, with
// an exponent ("1e+21", "1.5e-7") outside [1e-6, 1e21). -0 is written as 0,
// non-finite values as null.
void AppendNumber(std::string& out, double d);
// Appends a free-form value by the rules above. Ordered objects are written sorted too.
void AppendValue(std::string& out, const Value& v);
void AppendValue(std::string& out, const OrderedValue& v);
// Appends `v` with object members in their stored order, integers as
// integers and other numbers as AppendNumber writes them, so text that a
// record writer wrote and Parse read comes back byte for byte.
void AppendOrdered(std::string& out, const OrderedValue& v);
// The JSON text of a free-form value.
std::string Dump(const Value& v);

// A copy of `v` with every number turned into a double and objects sorted by
// key: the form in which free-form objects are held.
Value ToFreeForm(const Value& v);
Value ToFreeForm(const OrderedValue& v);
// The same, charging the copy to `budget`; fails with its Exceeded().
vane::Result<Value> ToFreeForm(const Value& v, MemoryBudget& budget);
vane::Result<Value> ToFreeForm(const OrderedValue& v, MemoryBudget& budget);
// The free form of a tree that the caller is done with, made by moving its
// strings (and, for a Value, the whole tree) over and leaving `v` null. What
// is newly allocated is charged to `budget`, what is let go is credited.
vane::Result<Value> TakeFreeForm(Value& v, MemoryBudget& budget);
vane::Result<Value> TakeFreeForm(OrderedValue& v, MemoryBudget& budget);

// True for an absent (null) or empty free-form object.
inline bool IsEmptyObject(const Value& v) { return v.is_null() || (v.is_object() && v.empty()); }

// Writes one record as a JSON object, member by member, in call order.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;
  ~ObjectWriter() { out_.push_back('}'); }

  ObjectWriter& Text(std::string_view key, std::string_view value);
  ObjectWriter& TextOmitEmpty(std::string_view key, std::string_view value);
  ObjectWriter& Int(std::string_view key, int64_t value);
  ObjectWriter& Bool(std::string_view key, bool value);
  // A free-form object; null when absent.
  ObjectWriter& Free(std::string_view key, const Value& value);
  // A free-form object, left out when absent or empty.
  ObjectWriter& FreeOmitEmpty(std::string_view key, const Value& value);
  // A raw JSON text, left out when absent.
  ObjectWriter& RawOmitAbsent(std::string_view key, const std::optional<std::string>& raw);
  // A nested record written by `write(std::string&)`.
  template <class F>
  ObjectWriter& Record(std::string_view key, F&& write) {
    Key(key);
    write(out_);
    return *this;
  }

 private:
  void Key(std::string_view key);
  std::string& out_;
  bool first_ = true;
};

// Reads one record from a JSON object. `keys` are the record's JSON keys; for
// each member of the object (in its order) the matching key's index and value
// go to `assign`, which returns an error for a value of the wrong kind. Null
// members are skipped. A null object reads as the empty record; any other
// non-object fails. `J` may be const; if not, `assign` may take members over.
template <class J, class Assign>
vane::Status ReadObject(J& object, std::span<const std::string_view> keys, Assign&& assign);

// Index of the key matching `name` exactly, else ignoring ASCII case; -1 if none.
int MatchKey(std::span<const std::string_view> keys, std::string_view name);

// Member readers with strict kinds. `key` names the member in errors. A
// reader given a tree that is not const takes the value over (moves it out).
template <class J>
vane::Result<std::string> ReadText(J& v, std::string_view key);
template <class J>
vane::Result<int64_t> ReadInt(const J& v, std::string_view key);
template <class J>
vane::Result<bool> ReadBool(const J& v, std::string_view key);
// A free-form object member (objects only), charged to `budget`.
template <class J>
vane::Result<Value> ReadFreeObject(J& v, std::string_view key, MemoryBudget& budget);

// Error for a member of the wrong kind: "cannot read <key>: want <want>, got <kind>".
vane::Error KindError(std::string_view key, std::string_view want, std::string_view got);

// Raw texts of the members of a top-level JSON object, in document order,
// with decoded keys. `text` must already be known to be a valid JSON object.
std::vector<std::pair<std::string, std::string_view>> RawMembers(std::string_view text);
// The raw text of the last member `name` of the object `text` (valid JSON, as
// above), as the reader keeps the last of two members; empty when none.
std::string_view RawMember(std::string_view text, std::string_view name);
// Raw texts of the elements of a top-level JSON array, in order. `text` must
// already be known to be a valid JSON array.
std::vector<std::string_view> RawElements(std::string_view text);
// The JSON text `text` (known to be valid) with the white space between its
// tokens removed and invalid UTF-8 inside a string written as U+FFFD, as the
// reader reads it; every other byte stays as it was, escapes and member order
// included.
std::string CompactRaw(std::string_view text);

// ---- template definitions ----

template <class J, class Assign>
vane::Status ReadObject(J& object, std::span<const std::string_view> keys, Assign&& assign) {
  if (object.is_null()) return {};
  if (!object.is_object()) return std::unexpected(KindError("record", "object", object.type_name()));
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.value().is_null()) continue;
    const int index = MatchKey(keys, it.key());
    if (index < 0) continue;
    if (auto status = assign(static_cast<size_t>(index), it.value()); !status) return status;
  }
  return {};
}

template <class J>
vane::Result<std::string> ReadText(J& v, std::string_view key) {
  if (!v.is_string()) return std::unexpected(KindError(key, "string", v.type_name()));
  if constexpr (std::is_const_v<J>) {
    return v.template get<std::string>();
  } else {
    return std::move(v.template get_ref<std::string&>());
  }
}

template <class J>
vane::Result<int64_t> ReadInt(const J& v, std::string_view key) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.template get<int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.template get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
    return std::unexpected(KindError(key, "integer", "integer out of range"));
  }
  return std::unexpected(KindError(key, "integer", v.is_number() ? "non-integer number" : v.type_name()));
}

template <class J>
vane::Result<bool> ReadBool(const J& v, std::string_view key) {
  if (!v.is_boolean()) return std::unexpected(KindError(key, "boolean", v.type_name()));
  return v.template get<bool>();
}

template <class J>
vane::Result<Value> ReadFreeObject(J& v, std::string_view key, MemoryBudget& budget) {
  if (!v.is_object()) return std::unexpected(KindError(key, "object", v.type_name()));
  if constexpr (std::is_const_v<J>) {
    return ToFreeForm(v, budget);
  } else {
    return TakeFreeForm(v, budget);
  }
}

}  // namespace vane::json
