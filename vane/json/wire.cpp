/*
 * Writes JSON text from parsed trees, turns ordered trees into the free form, and cuts members and
 * elements out of raw JSON text without building a tree. AppendAny writes either form: free form
 * sorts object keys and writes every number as a double, while the ordered form keeps stored
 * member order and exact integers. FreeFormOf copies or moves a tree into a Value and charges each
 * new block to a MemoryBudget before making it. ObjectWriter builds an object's text one member at
 * a time and uses its first_ flag to place commas. RawMembers decodes each member name with
 * ParseValue, so the names it returns match the ones a parsed tree holds.
 */
#include "vane/json/wire.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "vane/base/hex.h"
#include "vane/base/utf8.h"
#include "vane/json/parser.h"

namespace vane::json {
namespace {

// kFreeForm: objects sorted by key and every number as a double (the free-form
// rules); otherwise members in stored order and integers kept exact.
template <bool kFreeForm, class J>
void AppendAny(std::string& out, const J& v) {
  // Discarded and binary values have no JSON text, so both are written as null.
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: out += "null"; return;
    case Value::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      // 24 bytes fit the longest 64-bit integer text, "-9223372036854775808", which is 20
      // characters.
      if constexpr (!kFreeForm) {
        char buf[24];
        auto [end, ec] = v.is_number_unsigned() ? std::to_chars(buf, buf + sizeof buf, v.template get<uint64_t>())
                                                : std::to_chars(buf, buf + sizeof buf, v.template get<int64_t>());
        out.append(buf, end);
        return;
      }
      // In the free form an integer goes out as a double, so 9007199254740993 (2^53+1) is written
      // as 9007199254740992.
      [[fallthrough]];
    case Value::value_t::number_float: AppendNumber(out, v.template get<double>()); return;
    case Value::value_t::string: AppendString(out, v.template get_ref<const std::string&>()); return;
    case Value::value_t::binary: out += "null"; return;
    case Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        AppendAny<kFreeForm>(out, item);
      }
      out.push_back(']');
      return;
    }
    case Value::value_t::object: {
      // Sorted maps iterate in key order already; ordered ones are sorted here.
      // An object's keys are unique, so an unstable sort gives the one order.
      std::vector<std::pair<std::string_view, const J*>> members;
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
      if constexpr (kFreeForm && !std::is_same_v<J, Value>) {
        std::sort(members.begin(), members.end(), [](auto& a, auto& b) { return a.first < b.first; });
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, value] : members) {
        if (!first) out.push_back(',');
        first = false;
        AppendString(out, key);
        out.push_back(':');
        AppendAny<kFreeForm>(out, *value);
      }
      out.push_back('}');
      return;
    }
  }
}

// Builds the free form of `v` in `out`, each new block charged to `budget`
// (false once it runs out). With kTake the strings are moved out of `v`.
template <bool kTake, class J>
bool FreeFormOf(J& v, Value& out, MemoryBudget& budget) {
  using C = detail::Cost<Value>;
  // Numbers become doubles and everything else keeps its kind. On a failed charge it returns false
  // with `out` half built, and the caller drops it.
  switch (v.type()) {
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      out = Value(v.template get<double>());  // an infinity too: it is written as null
      return true;
    case Value::value_t::array: {
      // The items block is charged at its full size up front, and reserve then makes it in one
      // allocation.
      if (!budget.Charge(C::kArray + C::Items(v.size()))) return false;
      out = Value::array();
      auto& items = out.get_ref<Value::array_t&>();
      items.reserve(v.size());
      for (auto& item : v) {
        // Each item starts as a null in its slot and is filled in place. The reserve above means
        // no reallocation moves the slots already filled.
        if (!FreeFormOf<kTake>(item, items.emplace_back(), budget)) return false;
      }
      return true;
    }
    case Value::value_t::object: {
      if (!budget.Charge(C::kObject)) return false;
      out = Value::object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!budget.Charge(C::kMapNode + C::Text(it.key().size()))) return false;
        // `out[it.key()]` adds one std::map node, which is why a map node and the key's text are
        // charged for each member.
        if (!FreeFormOf<kTake>(it.value(), out[it.key()], budget)) return false;
      }
      return true;
    }
    case Value::value_t::string:
      if constexpr (kTake) {
        if (!budget.Charge(C::kString)) return false;
        // Only the string object is charged, because its heap text moves over from `v` and is
        // already counted there.
        out = Value(std::move(v.template get_ref<std::string&>()));
      } else {
        const auto& text = v.template get_ref<const std::string&>();
        if (!budget.Charge(C::kString + C::Text(text.size()))) return false;
        out = Value(text);
      }
      return true;
    case Value::value_t::boolean: out = Value(v.template get<bool>()); return true;
    // Null, discarded and binary values all become null.
    default: out = nullptr; return true;
  }
}

template <class J>
vane::Result<Value> CopyFreeForm(const J& v, MemoryBudget& budget) {
  Value out;
  if (!FreeFormOf<false>(v, out, budget)) return vane::Fail(budget.Exceeded());
  return out;
}

// Folds only A–Z. Bytes of 0x80 and above must match exactly.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// End of the JSON string that starts at s[i] == '"' (one past the closing quote).
size_t SkipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') ++i;
    else if (s[i] == '"') return i + 1;
  }
  return s.size();
}

// End of the JSON value that starts at s[i] (valid JSON assumed).
size_t SkipValue(std::string_view s, size_t i) {
  // Brackets of either kind count toward one depth, and strings are stepped over whole so brackets
  // inside them are not counted. Example: for `[{"a":"]"}]` at 0, depth goes 1, 2, then back to 1
  // and 0 at the last ']', and the result is 11.
  if (s[i] == '"') return SkipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      // It stops one short of the string's end because the loop's ++i steps past it.
      if (c == '"') i = SkipString(s, i) - 1;
      else if (c == '{' || c == '[') ++depth;
      else if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    }
    return s.size();
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !IsBlank(s[i])) ++i;
  return i;
}

}  // namespace

vane::Error MemoryBudget::Exceeded() const {
  return vane::Error("reading it needs more than " + std::to_string(limit_) + " bytes of memory");
}

void Release(Value& v) { detail::Release(v); }
void Release(OrderedValue& v) { detail::Release(v); }

size_t TreeBytes(const Value& v) { return detail::TreeBytesOf(v); }
size_t TreeBytes(const OrderedValue& v) { return detail::TreeBytesOf(v); }

vane::Result<OrderedValue> Parse(std::string_view text) {
  // Without a caller's budget, MemoryLimit sets the limit from the text's length.
  MemoryBudget budget(MemoryLimit(text.size()));
  return detail::ParseJson<OrderedValue>(text, budget);
}
vane::Result<OrderedValue> Parse(std::string_view text, MemoryBudget& budget) {
  return detail::ParseJson<OrderedValue>(text, budget);
}
vane::Result<Value> ParseValue(std::string_view text) {
  MemoryBudget budget(MemoryLimit(text.size()));
  return detail::ParseJson<Value>(text, budget);
}
vane::Result<Value> ParseValue(std::string_view text, MemoryBudget& budget) {
  return detail::ParseJson<Value>(text, budget);
}
vane::Status Scan(std::string_view text, const std::function<void(std::string_view)>& key) {
  return detail::ScanJson(text, key);
}

void AppendString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      // Copy the run of plain ASCII at once.
      size_t j = i + 1;
      while (j < s.size()) {
        const auto d = static_cast<unsigned char>(s[j]);
        if (d < 0x20 || d == '"' || d == '\\' || d >= 0x80) break;
        ++j;
      }
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out.push_back(vane::hex::kDigits[c >> 4]);
      out.push_back(vane::hex::kDigits[c & 0xF]);
      ++i;
      continue;
    }
    const vane::utf8::Step step = vane::utf8::Next(s.substr(i));
    if (!step.valid) {
      out += "\\ufffd";
    } else if (step.cp == 0x2028 || step.cp == 0x2029) {
      out += step.cp == 0x2029 ? "\\u2029" : "\\u2028";  // they end lines in JavaScript
    } else {
      out.append(s.data() + i, step.length);
    }
    i += step.length;
  }
  out.push_back('"');
}

// The layout is picked from n, the position of the decimal point. Example: 1234.5 gives
// "1.2345e+03", so the digits are "12345", k=5 and n=4, and the output is "1234.5". 1e-7 gives
// n=-6 and is written "1e-7".
void AppendNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {
    // Negative zero too: the reader cannot tell "-0" from "0" either.
    out += '0';
    return;
  }
  if (d < 0) {
    out += '-';
    d = -d;
  }
  // The shortest digits that read back to d, as "d.ddde+XX": k digits with
  // the decimal point after the n-th (n may be negative or beyond k).
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  char digits[20];
  int k = 0;
  const char* p = buf;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[k++] = *p;
  int exponent = 0;
  // from_chars takes no leading '+', so it is skipped. A '-' is parsed as part of the value, and
  // "03" reads as 3.
  std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
  const int n = exponent + 1;
  const std::string_view all(digits, static_cast<size_t>(k));
  // Example: 1500 gives digits "15", k=2 and n=4, so the output is "15" followed by two zeros.
  // 1e21 gives n=22 and goes to the exponent form, "1e+21".
  if (k <= n && n <= 21) {
    // A whole number: its digits, then zeros up to the decimal point.
    out.append(all).append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(all.substr(0, static_cast<size_t>(n))).append(1, '.').append(all.substr(static_cast<size_t>(n)));
  } else if (-6 < n && n <= 0) {
    // Example: 0.000001 gives n=-5, so the output is "0." then five zeros then "1".
    out.append("0.").append(static_cast<size_t>(-n), '0').append(all);
  } else {
    out += digits[0];
    if (k > 1) out.append(1, '.').append(all.substr(1));
    out += n - 1 < 0 ? "e-" : "e+";
    char exp[8];
    const auto [exp_end, exp_ec] = std::to_chars(exp, exp + sizeof exp, n - 1 < 0 ? 1 - n : n - 1);
    out.append(exp, exp_end);
  }
}

void AppendValue(std::string& out, const Value& v) { AppendAny<true>(out, v); }
void AppendValue(std::string& out, const OrderedValue& v) { AppendAny<true>(out, v); }
// Unlike AppendValue, this keeps document order and exact integers.
void AppendOrdered(std::string& out, const OrderedValue& v) { AppendAny<false>(out, v); }

std::string Dump(const Value& v) {
  std::string out;
  AppendValue(out, v);
  return out;
}

Value ToFreeForm(const Value& v) {
  // The limit is SIZE_MAX, so a failed result is not expected, and it is dereferenced as it
  // stands.
  MemoryBudget unlimited(SIZE_MAX);
  return *CopyFreeForm(v, unlimited);
}
Value ToFreeForm(const OrderedValue& v) {
  MemoryBudget unlimited(SIZE_MAX);
  return *CopyFreeForm(v, unlimited);
}
vane::Result<Value> ToFreeForm(const Value& v, MemoryBudget& budget) { return CopyFreeForm(v, budget); }
vane::Result<Value> ToFreeForm(const OrderedValue& v, MemoryBudget& budget) { return CopyFreeForm(v, budget); }

// The budget is not used because no block is added. The stack of pending values replaces recursion
// for deep trees, and `v` is left null.
vane::Result<Value> TakeFreeForm(Value& v, MemoryBudget&) {
  // Already sorted: the numbers turn into doubles in place and the tree moves
  // over whole, its blocks charged as they were.
  std::vector<Value*> pending{&v};
  while (!pending.empty()) {
    Value& item = *pending.back();
    pending.pop_back();
    // Once a value is a double it is no longer structured, so the next check lets it pass.
    if (item.is_number()) item = item.get<double>();
    if (item.is_structured()) {
      for (auto& child : item) pending.push_back(&child);
    }
  }
  return std::exchange(v, nullptr);
}

vane::Result<Value> TakeFreeForm(OrderedValue& v, MemoryBudget& budget) {
  Value out;
  if (!FreeFormOf<true>(v, out, budget)) return vane::Fail(budget.Exceeded());
  // TreeBytes has to measure `v` before Release empties it. What it measures is the moved-from
  // strings and the ordered containers.
  budget.Release(TreeBytes(v));  // what is left of it: the strings are the free form's now
  Release(v);
  return out;
}

void ObjectWriter::Key(std::string_view key) {
  // Every member but the first is preceded by a comma.
  if (!first_) out_.push_back(',');
  first_ = false;
  AppendString(out_, key);
  out_.push_back(':');
}

ObjectWriter& ObjectWriter::Text(std::string_view key, std::string_view value) {
  Key(key);
  AppendString(out_, value);
  return *this;
}

// An empty value leaves out the whole member, name included.
ObjectWriter& ObjectWriter::TextOmitEmpty(std::string_view key, std::string_view value) {
  return value.empty() ? *this : Text(key, value);
}

ObjectWriter& ObjectWriter::Int(std::string_view key, int64_t value) {
  Key(key);
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, end);
  return *this;
}

ObjectWriter& ObjectWriter::Bool(std::string_view key, bool value) {
  Key(key);
  out_ += value ? "true" : "false";
  return *this;
}

ObjectWriter& ObjectWriter::Free(std::string_view key, const Value& value) {
  Key(key);
  AppendValue(out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::FreeOmitEmpty(std::string_view key, const Value& value) {
  return IsEmptyObject(value) ? *this : Free(key, value);
}

// The raw text is appended as it is, with no escaping or checking.
ObjectWriter& ObjectWriter::RawOmitAbsent(std::string_view key, const std::optional<std::string>& raw) {
  if (!raw) return *this;
  Key(key);
  out_ += *raw;
  return *this;
}

// The exact pass runs over all keys before the case-folded one, so an exact match wins even when
// it comes later. With keys {"Name","name"}, "name" gives 1. It returns -1 when nothing matches.
int MatchKey(std::span<const std::string_view> keys, std::string_view name) {
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == name) return static_cast<int>(i);
  for (size_t i = 0; i < keys.size(); ++i)
    if (EqualFoldAscii(keys[i], name)) return static_cast<int>(i);
  return -1;
}

vane::Error KindError(std::string_view key, std::string_view want, std::string_view got) {
  std::string text = "cannot read ";
  // This reads, for example, "cannot read age: want number, got string".
  text.append(key).append(": want ").append(want).append(", got ").append(got);
  return vane::Error(std::move(text));
}

// It stops at the first thing it cannot read and returns the members found so far. The values are
// views into `text`, so `text` must outlive them. Repeated names are all kept, in order.
std::vector<std::pair<std::string, std::string_view>> RawMembers(std::string_view text) {
  std::vector<std::pair<std::string, std::string_view>> members;
  size_t i = SkipBlanks(text, 0);
  if (i >= text.size() || text[i] != '{') return members;
  i = SkipBlanks(text, i + 1);
  while (i < text.size() && text[i] == '"') {
    const size_t key_end = SkipString(text, i);
    // Decoded by the reader itself, so the key is the one the parsed tree holds.
    auto key = ParseValue(text.substr(i, key_end - i));
    if (!key || !key->is_string()) return members;
    i = SkipBlanks(text, key_end);
    if (i >= text.size() || text[i] != ':') return members;
    i = SkipBlanks(text, i + 1);
    if (i >= text.size()) return members;
    const size_t value_end = SkipValue(text, i);
    members.emplace_back(std::move(key->get_ref<std::string&>()), text.substr(i, value_end - i));
    i = SkipBlanks(text, value_end);
    if (i < text.size() && text[i] == ',') i = SkipBlanks(text, i + 1);
  }
  return members;
}

// When a name repeats, the last value wins, as in a parsed tree. A missing name gives an empty
// view.
std::string_view RawMember(std::string_view text, std::string_view name) {
  std::string_view found;
  for (const auto& [key, value] : RawMembers(text)) {
    if (key == name) found = value;
  }
  return found;
}

std::vector<std::string_view> RawElements(std::string_view text) {
  std::vector<std::string_view> elements;
  size_t i = SkipBlanks(text, 0);
  if (i >= text.size() || text[i] != '[') return elements;
  i = SkipBlanks(text, i + 1);
  while (i < text.size() && text[i] != ']') {
    const size_t end = SkipValue(text, i);
    // If SkipValue does not move, as at a stray separator, the loop stops instead of spinning.
    if (end == i) break;
    elements.push_back(text.substr(i, end - i));
    i = SkipBlanks(text, end);
    if (i >= text.size() || text[i] != ',') break;
    i = SkipBlanks(text, i + 1);
  }
  return elements;
}

// Blanks outside strings are dropped and strings are copied with their escapes untouched. Invalid
// UTF-8 inside strings becomes U+FFFD, which may take more bytes than the reserve allows for.
std::string CompactRaw(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (IsBlank(c)) {
      ++i;
    } else if (c != '"') {
      out.push_back(c);
      ++i;
    } else {
      // A string, up to its closing quote.
      out.push_back(c);
      for (++i; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
          const size_t n = b == '\\' ? 2 : 1;  // an escape goes whole: its quote ends nothing
          out.append(text.substr(i, n));
          i += n;
          if (b == '"') break;
          continue;
        }
        const vane::utf8::Step step = vane::utf8::Next(text.substr(i));
        out += step.valid ? text.substr(i, step.length) : vane::utf8::kReplacement;
        i += step.length;
      }
    }
  }
  return out;
}

}  // namespace vane::json
