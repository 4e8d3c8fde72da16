#include "vane/json/parser.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "vane/base/hex.h"
#include "vane/base/utf8.h"

namespace vane::json::detail {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The letters of the escapes other than \uXXXX: \" \\ \/ \b \f \n \r \t.
bool IsShortEscape(char kind) { return std::string_view("\"\\/bfnrt").find(kind) != std::string_view::npos; }

constexpr char32_t kReplacement = 0xFFFD;

// The "tree" of a scan: nothing is built.
struct Nothing {};

template <class J>
class Parser {
  static constexpr bool kBuild = !std::is_same_v<J, Nothing>;

 public:
  // A scan (J = Nothing) charges nothing but the member names it decodes for
  // `key`, which are no bigger than the text.
  Parser(std::string_view text, MemoryBudget* budget, const std::function<void(std::string_view)>* key)
      : s_(text), budget_(budget != nullptr ? budget : &unlimited_), key_(key) {}

  vane::Result<J> Document() {
    J value;
    SkipBlanks();
    if (Value(value, 0)) {
      SkipBlanks();
      if (pos_ == s_.size()) return value;
      Fault("unexpected text after the value");
    }
    Drop(value);
    return vane::Fail("invalid JSON: " + fault_ + " at byte " + std::to_string(at_));
  }

 private:
  using C = Cost<std::conditional_t<kBuild, J, json::Value>>;

  char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool AtEnd() const { return pos_ >= s_.size(); }

  void SkipBlanks() { pos_ = json::SkipBlanks(s_, pos_); }

  bool Fault(std::string what) {
    fault_ = std::move(what);
    at_ = pos_;
    return false;
  }

  bool Charge(size_t bytes) { return budget_->Charge(bytes) || Fault(budget_->Exceeded().Text()); }

  // Makes room for one more item in an array, doubling it; the new block is
  // charged before it is allocated, the old one credited after.
  template <class Items>
  bool RoomForItem(Items& items) {
    if (items.size() < items.capacity()) return true;
    const size_t old = items.capacity();
    const size_t grown = old == 0 ? 1 : 2 * old;
    if (!Charge(C::Items(grown))) return false;
    items.reserve(grown);
    budget_->Release(C::Items(old));
    return true;
  }

  // Gives `out` a capacity of `n` at least, as std::string::reserve does.
  bool Reserve(std::string& out, size_t n) {
    const size_t old = out.capacity();
    if (n <= old) return true;
    if (!Charge(C::Text(std::max(n, 2 * old)))) return false;
    out.reserve(n);
    budget_->Release(C::Text(old));
    return true;
  }

  // Lets go of a value left half built by a fault, which may be most of the
  // budget, without the destructor's stack of all its values.
  bool Drop(J& partial) {
    if constexpr (kBuild) Release(partial);
    return false;
  }

  bool Value(J& out, int depth) {
    if (AtEnd()) return Fault("unexpected end of text");
    switch (s_[pos_]) {
      case '{': return Object(out, depth + 1);
      case '[': return Array(out, depth + 1);
      case '"':
        if constexpr (kBuild) {
          std::string text;
          if (!Charge(C::kString) || !String(text)) return false;
          out = J(std::move(text));
          return true;
        } else {
          return SkipString();
        }
      case 't': return Literal("true", true, out);
      case 'f': return Literal("false", false, out);
      case 'n': return Literal("null", nullptr, out);
      default: return Number(out);
    }
  }

  template <class T>
  bool Literal(std::string_view word, T value, J& out) {
    if (s_.substr(pos_, word.size()) != word) return Fault("invalid literal");
    pos_ += word.size();
    if constexpr (kBuild) out = J(value);
    return true;
  }

  bool Object(J& out, int depth) {
    if (depth > kMaxDepth) return Fault("nesting too deep");
    ++pos_;
    if constexpr (kBuild) {
      if (!Charge(C::kObject)) return false;
      out = J::object();
    }
    SkipBlanks();
    if (Peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      if (Peek() != '"') return Fault("expected a member name");
      std::string key;
      if constexpr (kBuild) {
        if (!String(key)) return false;
      } else if (depth == 1 && key_ != nullptr) {
        if (!String(key)) return false;
        (*key_)(key);
      } else if (!SkipString()) {
        return false;
      }
      SkipBlanks();
      if (Peek() != ':') return Fault("expected ':'");
      ++pos_;
      SkipBlanks();
      J member;
      if (!Value(member, depth)) return Drop(member);
      if constexpr (kBuild) {
        if (!AddMember(out, std::move(key), std::move(member))) return false;
      }
      SkipBlanks();
      if (Peek() == ',') {
        ++pos_;
        SkipBlanks();
      } else if (Peek() == '}') {
        ++pos_;
        if constexpr (kBuild && !C::kSorted) return Deduplicate(out);
        return true;
      } else {
        return Fault("expected ',' or '}'");
      }
    }
  }

  bool AddMember(J& object, std::string&& key, J&& member) {
    if constexpr (C::kSorted) {
      // A repeated name replaces the member's value; the node is charged anyway.
      if (!Charge(C::kMapNode)) return false;
      object[std::move(key)] = std::move(member);
    } else {
      // Members go in unchecked; Deduplicate looks for repeated names once,
      // since looking them up on each insertion is quadratic in this map.
      auto& members = static_cast<typename C::Object::Container&>(object.template get_ref<typename C::Object&>());
      if (members.size() == members.capacity() && !GrowMembers(members)) return false;
      members.emplace_back(std::move(key), std::move(member));
    }
    return true;
  }

  // Doubles the room of an ordered object's members. The vector would copy
  // them over, whole subtrees and all, since a member's const name makes its
  // move throwing; here the names are copied and the values moved.
  template <class Members>
  bool GrowMembers(Members& members) {
    const size_t old = members.capacity();
    const size_t grown = old == 0 ? 1 : 2 * old;
    size_t names = 0, old_names = 0;
    for (const auto& member : members) {
      names += C::Text(member.first.size());
      old_names += C::Text(member.first.capacity());
    }
    if (!Charge(C::Members(grown) + names)) return false;
    Members bigger;
    bigger.reserve(grown);
    for (auto& member : members) bigger.emplace_back(member.first, std::move(member.second));
    members.swap(bigger);
    budget_->Release(C::Members(old) + old_names);
    return true;
  }

  // Of the members of an ordered object with one name, keeps the last value in
  // the place of the first.
  bool Deduplicate(J& object) {
    auto& members = static_cast<typename C::Object::Container&>(object.template get_ref<typename C::Object&>());
    const size_t n = members.size();
    constexpr size_t kFew = 16;  // up to this many members, compare every pair
    if (n < 2) return true;
    if (n <= kFew) {
      bool repeated = false;
      for (size_t i = 1; i < n && !repeated; ++i) {
        for (size_t j = 0; j < i && !repeated; ++j) repeated = members[i].first == members[j].first;
      }
      if (!repeated) return true;
    }
    // keep[i]: the member whose value goes in place i, or n when place i goes.
    const size_t index_bytes = 2 * HeapBytes(n * sizeof(size_t));
    if (!Charge(index_bytes)) return false;
    std::vector<size_t> keep(n);
    std::iota(keep.begin(), keep.end(), size_t{0});
    std::vector<size_t> order = keep;
    std::ranges::sort(order, [&](size_t a, size_t b) {
      const int by_name = members[a].first.compare(members[b].first);
      return by_name < 0 || (by_name == 0 && a < b);
    });
    size_t unique = n;
    for (size_t i = 1, group = 0; i < n; ++i) {
      if (members[order[i]].first != members[order[group]].first) {
        group = i;
        continue;
      }
      keep[order[group]] = order[i];
      keep[order[i]] = n;
      --unique;
    }
    if (unique == n) {
      budget_->Release(index_bytes);
      return true;
    }
    // Rare: rebuild without the repeats (the names are const in place: copied).
    typename C::Object::Container kept;
    size_t key_bytes = 0;
    for (size_t i = 0; i < n; ++i) key_bytes += keep[i] == n ? 0 : C::Text(members[i].first.capacity());
    if (!Charge(C::Members(unique) + key_bytes)) return false;
    kept.reserve(unique);
    for (size_t i = 0; i < n; ++i) {
      if (keep[i] != n) kept.emplace_back(members[i].first, std::move(members[keep[i]].second));
    }
    J rebuilt = J::object();
    static_cast<typename C::Object::Container&>(rebuilt.template get_ref<typename C::Object&>()).swap(kept);
    object = std::move(rebuilt);  // the old members go, charged still: the estimate stays above
    budget_->Release(index_bytes);
    return true;
  }

  bool Array(J& out, int depth) {
    if (depth > kMaxDepth) return Fault("nesting too deep");
    ++pos_;
    if constexpr (kBuild) {
      if (!Charge(C::kArray)) return false;
      out = J::array();
    }
    SkipBlanks();
    if (Peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      J item;
      if (!Value(item, depth)) return Drop(item);
      if constexpr (kBuild) {
        auto& items = out.template get_ref<typename J::array_t&>();
        if (!RoomForItem(items)) return false;
        items.push_back(std::move(item));
      }
      SkipBlanks();
      if (Peek() == ',') {
        ++pos_;
        SkipBlanks();
      } else if (Peek() == ']') {
        ++pos_;
        return true;
      } else {
        return Fault("expected ',' or ']'");
      }
    }
  }

  // Steps over the opening quote and finds the closing one: `end` is its index.
  bool StringEnd(size_t& end) {
    end = ++pos_;
    while (end < s_.size() && s_[end] != '"') end += s_[end] == '\\' ? 2 : 1;
    if (end >= s_.size()) return Fault("unterminated string");
    return true;
  }

  // Decodes the string that starts at the opening quote into `out`, sized
  // once for its raw text, which no escape decodes to more bytes.
  bool String(std::string& out) {
    size_t end;
    if (!StringEnd(end)) return false;
    if (!Reserve(out, end - pos_)) return false;
    while (pos_ < end) {
      size_t run = pos_;
      while (run < end) {
        const auto c = static_cast<unsigned char>(s_[run]);
        if (c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(s_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ == end) break;
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c < 0x20) return Fault("control character in string");
      if (c >= 0x80) {
        const vane::utf8::Step step = vane::utf8::Next(s_.substr(pos_, end - pos_));
        if (step.valid) {
          out.append(s_.data() + pos_, step.length);
        } else {
          // U+FFFD may take more bytes than it stands for: room for it and
          // for the rest of the string, charged before it is made.
          if (!Reserve(out, out.size() + 3 + (end - pos_ - step.length))) return false;
          out.append(vane::utf8::kReplacement);
        }
        pos_ += step.length;
        continue;
      }
      if (!Escape(out, end)) return false;
    }
    ++pos_;  // the closing quote
    return true;
  }

  // One escape sequence at the backslash, before `end` (the closing quote).
  bool Escape(std::string& out, size_t end) {
    ++pos_;
    const char kind = s_[pos_++];
    switch (kind) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: --pos_; return Fault("invalid escape");
    }
    uint32_t cp;
    if (!Hex4(cp, end)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate pairs with a low one escaped right after it; any other
      // sequence there is read on its own.
      uint32_t low;
      if (pos_ + 6 <= end && s_[pos_] == '\\' && s_[pos_ + 1] == 'u' && PeekHex4(pos_ + 2, low) && low >= 0xDC00 &&
          low <= 0xDFFF) {
        pos_ += 6;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
    }
    vane::utf8::Append(out, cp >= 0xD800 && cp <= 0xDFFF ? kReplacement : cp);
    return true;
  }

  bool PeekHex4(size_t at, uint32_t& cp) const {
    cp = 0;
    for (size_t i = at; i < at + 4; ++i) {
      const int digit = vane::hex::DigitValue(s_[i]);
      if (digit < 0) return false;
      cp = cp << 4 | static_cast<uint32_t>(digit);
    }
    return true;
  }

  bool Hex4(uint32_t& cp, size_t end) {
    if (pos_ + 4 > end || !PeekHex4(pos_, cp)) return Fault("invalid \\u escape");
    pos_ += 4;
    return true;
  }

  // Checks the string at the opening quote without decoding it, in one pass;
  // a string with anything wrong in it is checked again by CheckString, which
  // names the first fault.
  bool SkipString() {
    const size_t start = pos_;
    for (size_t i = pos_ + 1; i < s_.size(); ++i) {
      const auto c = static_cast<unsigned char>(s_[i]);
      if (c == '"') {
        pos_ = i + 1;
        return true;
      }
      if (c < 0x20) break;
      if (c != '\\') continue;
      if (i + 1 >= s_.size()) break;
      const char kind = s_[i + 1];
      uint32_t cp;
      if (kind == 'u' ? i + 6 > s_.size() || !PeekHex4(i + 2, cp) : !IsShortEscape(kind)) {
        break;
      }
      i += kind == 'u' ? 5 : 1;
    }
    pos_ = start;
    return CheckString();
  }

  bool CheckString() {
    size_t end;
    if (!StringEnd(end)) return false;
    for (; pos_ < end; ++pos_) {
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c < 0x20) return Fault("control character in string");
      if (c != '\\') continue;
      const char kind = s_[++pos_];
      if (kind == 'u') {
        ++pos_;
        uint32_t cp;
        if (!Hex4(cp, end)) return false;
        --pos_;
      } else if (!IsShortEscape(kind)) {
        return Fault("invalid escape");
      }
    }
    ++pos_;
    return true;
  }

  bool Number(J& out) {
    const size_t start = pos_;
    bool integer = true;
    if (Peek() == '-') ++pos_;
    if (Peek() == '0') {
      ++pos_;
    } else if (IsDigit(Peek())) {
      while (IsDigit(Peek())) ++pos_;
    } else {
      return Fault(pos_ == start ? "unexpected character" : "invalid number");
    }
    if (Peek() == '.') {
      integer = false;
      ++pos_;
      if (!IsDigit(Peek())) return Fault("invalid number");
      while (IsDigit(Peek())) ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      integer = false;
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!IsDigit(Peek())) return Fault("invalid number");
      while (IsDigit(Peek())) ++pos_;
    }
    if constexpr (kBuild) out = NumberValue(s_.substr(start, pos_ - start), integer);
    return true;
  }

  // The value of a number token: integers that fit stay integers (signed when
  // negative, unsigned otherwise); the rest is the nearest double, an infinity
  // past the largest one.
  static J NumberValue(std::string_view token, bool integer) {
    const char* const first = token.data();
    const char* const last = first + token.size();
    if (integer) {
      if (token.front() == '-') {
        int64_t v;
        if (std::from_chars(first, last, v).ec == std::errc()) return J(v);
      } else {
        uint64_t v;
        if (std::from_chars(first, last, v).ec == std::errc()) return J(v);
      }
    }
    double d;
    if (std::from_chars(first, last, d).ec == std::errc()) return J(d);
    // Out of range: strtod gives the signed infinity or zero it rounds to.
    return J(std::strtod(std::string(token).c_str(), nullptr));
  }

  std::string_view s_;
  size_t pos_ = 0;
  MemoryBudget unlimited_{SIZE_MAX};
  MemoryBudget* budget_;
  const std::function<void(std::string_view)>* key_;
  std::string fault_;
  size_t at_ = 0;
};

}  // namespace

template <class J>
vane::Result<J> ParseJson(std::string_view text, MemoryBudget& budget) {
  return Parser<J>(text, &budget, nullptr).Document();
}

vane::Status ScanJson(std::string_view text, const std::function<void(std::string_view)>& key) {
  VANE_RETURN_IF_ERROR(Parser<Nothing>(text, nullptr, &key).Document());
  return {};
}

template <class J>
void Release(J& root) {
  using C = Cost<J>;
  // The path from the root to the value being emptied; deeper than the reader
  // builds, a caller's tree is let go the library's own way.
  constexpr size_t kPath = kMaxDepth + 2;
  J* path[kPath];
  size_t depth = 0;
  path[depth++] = &root;
  const auto full = [](const J& v) { return v.is_structured() && !v.empty(); };
  while (depth > 0) {
    J& v = *path[depth - 1];
    J* next = nullptr;
    // Drops the last children while they hold nothing; stops at one that does.
    if (v.is_array()) {
      auto& items = v.template get_ref<typename J::array_t&>();
      while (!items.empty() && !full(items.back())) items.pop_back();
      if (!items.empty()) next = &items.back();
    } else if (v.is_object()) {
      auto& members = v.template get_ref<typename C::Object&>();
      if constexpr (C::kSorted) {
        while (!members.empty() && !full(std::prev(members.end())->second)) members.erase(std::prev(members.end()));
        if (!members.empty()) next = &std::prev(members.end())->second;
      } else {
        auto& list = static_cast<typename C::Object::Container&>(members);
        while (!list.empty() && !full(list.back().second)) list.pop_back();
        if (!list.empty()) next = &list.back().second;
      }
    }
    if (next == nullptr) {
      --depth;  // emptied: its parent drops it next
    } else if (depth == kPath) {
      *next = nullptr;
    } else {
      path[depth++] = next;
    }
  }
  root = nullptr;
}

template <class J>
size_t TreeBytesOf(const J& root) {
  using C = Cost<J>;
  size_t bytes = 0;
  std::vector<const J*> pending{&root};  // no recursion: a caller's tree may be deep
  while (!pending.empty()) {
    const J& v = *pending.back();
    pending.pop_back();
    if (v.is_string()) {
      bytes += C::kString + C::Text(v.template get_ref<const std::string&>().capacity());
    } else if (v.is_array()) {
      const auto& items = v.template get_ref<const typename J::array_t&>();
      bytes += C::kArray + C::Items(items.capacity());
      for (const J& item : items) pending.push_back(&item);
    } else if (v.is_object()) {
      const auto& members = v.template get_ref<const typename C::Object&>();
      bytes += C::kObject;
      if constexpr (C::kSorted) {
        bytes += members.size() * C::kMapNode;
      } else {
        bytes += C::Members(members.capacity());
      }
      for (const auto& [key, value] : members) {
        bytes += C::Text(key.capacity());
        pending.push_back(&value);
      }
    }
  }
  return bytes;
}

template vane::Result<Value> ParseJson(std::string_view, MemoryBudget&);
template vane::Result<OrderedValue> ParseJson(std::string_view, MemoryBudget&);
template size_t TreeBytesOf(const Value&);
template void Release(Value&);
template void Release(OrderedValue&);
template size_t TreeBytesOf(const OrderedValue&);

}  // namespace vane::json::detail
