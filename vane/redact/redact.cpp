#include "vane/redact/redact.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "vane/base/hex.h"
#include "vane/base/utf8.h"

namespace vane::redact {
namespace {

// Decoded views searched beyond the raw text: an escape inside an escape
// inside an escape is the deepest echo looked for.
constexpr int kDepth = 3;

// One byte of a view of the text and the raw bytes it was decoded from.
struct Unit {
  unsigned char c;
  size_t begin, end;
};

struct Span {
  size_t begin, end;
};

constexpr std::array<unsigned char, 256> kFolded = [] {
  std::array<unsigned char, 256> folded{};
  for (int c = 0; c < 256; ++c) folded[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return folded;
}();

// A secret folded to lower case, without the characters drawn as nothing
// (the text is searched without them too), with its Knuth-Morris-Pratt
// table: the longest proper border of each of its prefixes.
struct Pattern {
  explicit Pattern(std::string_view secret) {
    while (!secret.empty()) {
      const vane::utf8::Step step = vane::utf8::Next(secret);
      if (!step.valid || !vane::utf8::IsDefaultIgnorable(step.cp)) {
        for (char c : secret.substr(0, step.length)) text += static_cast<char>(kFolded[static_cast<unsigned char>(c)]);
      }
      secret.remove_prefix(step.length);
    }
    border.resize(text.size());
    for (size_t i = 1, k = 0; i < text.size(); ++i) {
      while (k > 0 && text[i] != text[k]) k = border[k - 1];
      if (text[i] == text[k]) ++k;
      border[i] = k;
    }
  }
  std::string text;
  std::vector<size_t> border;
};

// One view of the text: searches the units it is given for every pattern,
// stepping over the characters drawn as nothing (a match spans them), and,
// when a deeper view follows, decodes the units for it (JSON escapes, a
// surrogate pair as one character, and %XX, one level).
class View {
 public:
  View(const std::vector<Pattern>& patterns, View* deeper, std::vector<Span>& found)
      : patterns_(patterns), matched_(patterns.size()), deeper_(deeper), found_(found) {
    size_t longest = 1;
    for (const Pattern& p : patterns) {
      longest = std::max(longest, p.text.size());
      starts_[static_cast<unsigned char>(p.text[0])] = true;
    }
    begins_.resize(std::bit_ceil(longest));
  }

  void Take(const Unit& unit) {
    Look(unit);
    if (deeper_ == nullptr) return;
    if (size_ == 0 && unit.c != '\\' && unit.c != '%') {
      deeper_->Take(unit);  // no escape pending and none begins: the byte stands for itself
      return;
    }
    pending_[size_++] = unit;
    Decode(false);
  }

  void Finish() {
    for (int i = 0; i < held_; ++i) Search(heldUnits_[i]);  // a sequence the end cut short
    held_ = 0;
    if (deeper_ == nullptr) return;
    Decode(true);
    deeper_->Finish();
  }

 private:
  static constexpr int kLongestEscape = 12;  // \uD83D\uDE00

  // Searches the unit, unless it belongs to a character drawn as nothing:
  // the bytes of a multi-byte sequence are held until it is whole.
  void Look(const Unit& unit) {
    if (held_ == 0 && unit.c < 0xC0) return Search(unit);  // ASCII, or a byte that starts nothing
    heldUnits_[held_++] = unit;
    while (held_ > 0) {
      char bytes[4];
      for (int i = 0; i < held_; ++i) bytes[i] = static_cast<char>(heldUnits_[i].c);
      const std::string_view sequence(bytes, static_cast<size_t>(held_));
      const vane::utf8::Step step = vane::utf8::Next(sequence);
      if (step.truncated) return;  // more bytes to come
      if (!step.valid || !vane::utf8::IsDefaultIgnorable(step.cp)) {
        for (size_t i = 0; i < step.length; ++i) Search(heldUnits_[i]);
      }
      const int length = static_cast<int>(step.length);
      std::copy(heldUnits_.begin() + length, heldUnits_.begin() + held_, heldUnits_.begin());
      held_ -= length;
    }
  }

  void Search(const Unit& unit) {
    const size_t mask = begins_.size() - 1;
    begins_[seen_++ & mask] = unit.begin;
    const char c = static_cast<char>(kFolded[unit.c]);
    if (partial_ == 0 && !starts_[static_cast<unsigned char>(c)]) return;  // the usual byte: nothing to do
    partial_ = 0;
    for (size_t i = 0; i < patterns_.size(); ++i) {
      const Pattern& p = patterns_[i];
      size_t m = matched_[i];
      if (m == 0 && p.text[0] != c) continue;
      while (m > 0 && p.text[m] != c) m = p.border[m - 1];
      if (p.text[m] == c) ++m;
      if (m == p.text.size()) {
        found_.push_back({begins_[(seen_ - m) & mask], unit.end});
        m = p.border[m - 1];
      }
      matched_[i] = m;
      partial_ += m;
    }
  }

  // The length of the escape at the start of the pending units, its bytes in
  // `out` and their count in `count`; 0 when they start no escape, -1 when
  // more units must come first (never when `final`: the units end there).
  int Escape(char (&out)[4], size_t& count, bool final) const {
    const auto at = [&](int i) { return pending_[i].c; };
    // Requires hex digits at [from, to); -1 or 0 as above when they are not all there.
    const auto hex = [&](int from, int to) {
      for (int i = from; i < to; ++i) {
        if (i >= size_) return -1;
        if (vane::hex::DigitValue(static_cast<char>(at(i))) < 0) return 0;
      }
      return 1;
    };
    const auto value = [&](int from, int to) {
      unsigned v = 0;
      for (int i = from; i < to; ++i)
        v = v * 16 + static_cast<unsigned>(vane::hex::DigitValue(static_cast<char>(at(i))));
      return v;
    };
    count = 1;
    if (at(0) == '%') {
      if (const int ok = hex(1, 3); ok <= 0) return ok;
      out[0] = static_cast<char>(value(1, 3));
      return 3;
    }
    if (at(0) != '\\') return 0;
    if (size_ < 2) return -1;
    static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
    if (const size_t i = kFrom.find(static_cast<char>(at(1))); i != std::string_view::npos) {
      out[0] = kTo[i];
      return 2;
    }
    if (at(1) != 'u') return 0;
    if (const int ok = hex(2, 6); ok <= 0) return ok;
    char32_t cp = value(2, 6);
    int length = 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate pairs with a low one escaped right after it, as JSON
      // reads them: -1 while that cannot be told yet, 0 when none follows.
      const int low = [&] {
        if (size_ < 8) return final || (size_ == 7 && at(6) != '\\') ? 0 : -1;
        if (at(6) != '\\' || at(7) != 'u') return 0;
        const int ok = hex(8, 12);
        if (ok < 0 && final) return 0;
        if (ok <= 0) return ok;
        const unsigned v = value(8, 12);
        return v >= 0xDC00 && v <= 0xDFFF ? static_cast<int>(v) : 0;
      }();
      if (low < 0) return -1;
      if (low > 0) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        length = kLongestEscape;
      }
    }
    count = vane::utf8::Encode(cp, out);  // a surrogate left alone is written as it stands
    return length;
  }

  void Decode(bool final) {
    char out[4];
    size_t count = 1;
    while (size_ > 0) {
      int n = Escape(out, count, final);
      if (n < 0 && !final) return;
      if (n <= 0) {
        n = 1;
        count = 1;
        out[0] = static_cast<char>(pending_[0].c);
      }
      for (size_t i = 0; i < count; ++i)
        deeper_->Take({static_cast<unsigned char>(out[i]), pending_[0].begin, pending_[n - 1].end});
      std::copy(pending_.begin() + n, pending_.begin() + size_, pending_.begin());
      size_ -= n;
    }
  }

  const std::vector<Pattern>& patterns_;
  std::vector<size_t> matched_;  // per pattern: how much of it the last units match
  std::vector<size_t> begins_;   // where the last units began, a ring of a power of two
  size_t seen_ = 0;
  size_t partial_ = 0;              // the sum of matched_: 0 when no pattern is under way
  std::array<bool, 256> starts_{};  // the first bytes of the patterns
  View* deeper_;
  std::vector<Span>& found_;
  std::array<Unit, kLongestEscape> pending_{};
  int size_ = 0;
  std::array<Unit, 4> heldUnits_{};  // the bytes of a multi-byte sequence so far
  int held_ = 0;
};

}  // namespace

std::string Secrets(std::string_view text, std::span<const std::string_view> secrets) {
  std::vector<Pattern> patterns;
  for (std::string_view secret : secrets) {
    if (Pattern pattern(secret); !pattern.text.empty()) patterns.push_back(std::move(pattern));
  }
  if (patterns.empty()) return std::string(text);

  // Without a backslash or a percent sign there is nothing to decode.
  const int depth = text.find_first_of("\\%") == std::string_view::npos ? 0 : kDepth;
  std::vector<Span> found;
  std::vector<View> views;
  views.reserve(depth + 1);  // each view points at the one made before it
  for (int i = 0; i <= depth; ++i) views.emplace_back(patterns, i == 0 ? nullptr : &views.back(), found);
  View& raw = views.back();
  for (size_t i = 0; i < text.size(); ++i) raw.Take({static_cast<unsigned char>(text[i]), i, i + 1});
  raw.Finish();
  if (found.empty()) return std::string(text);

  std::ranges::sort(found, {}, &Span::begin);
  std::string out;
  size_t copied = 0;
  for (size_t i = 0; i < found.size();) {
    Span span = found[i];
    while (++i < found.size() && found[i].begin <= span.end) span.end = std::max(span.end, found[i].end);
    out.append(text.substr(copied, span.begin - copied)).append(kRedacted);
    copied = span.end;
  }
  return out.append(text.substr(copied));
}

std::string UrlCredentials(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const size_t colon = authority.substr(0, at).find(':');
  const std::string_view user = colon == std::string_view::npos ? "" : authority.substr(0, colon + 1);
  return std::string(url.substr(0, start)).append(user).append("***").append(url.substr(start + at));
}

}  // namespace vane::redact
