#include "vane/redact/redact.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "vane/base/hex.h"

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

// A secret folded to lower case, with its Knuth-Morris-Pratt table: the
// longest proper border of each of its prefixes.
struct Pattern {
  explicit Pattern(std::string_view secret) : text(secret.size(), '\0'), border(secret.size()) {
    std::ranges::transform(secret, text.begin(),
                           [](char c) { return static_cast<char>(kFolded[static_cast<unsigned char>(c)]); });
    for (size_t i = 1, k = 0; i < text.size(); ++i) {
      while (k > 0 && text[i] != text[k]) k = border[k - 1];
      if (text[i] == text[k]) ++k;
      border[i] = k;
    }
  }
  std::string text;
  std::vector<size_t> border;
};

// One view of the text: searches the units it is given for every pattern and,
// when a deeper view follows, decodes them for it (JSON escapes and %XX, one level).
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
    Search(unit);
    if (deeper_ == nullptr) return;
    if (size_ == 0 && unit.c != '\\' && unit.c != '%') {
      deeper_->Take(unit);  // no escape pending and none begins: the byte stands for itself
      return;
    }
    pending_[size_++] = unit;
    Decode(false);
  }

  void Finish() {
    if (deeper_ == nullptr) return;
    Decode(true);
    deeper_->Finish();
  }

 private:
  static constexpr int kLongestEscape = 6;  // \uXXXX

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
  // more units must come first.
  int Escape(std::array<unsigned char, 3>& out, int& count) const {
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
      out[0] = static_cast<unsigned char>(value(1, 3));
      return 3;
    }
    if (at(0) != '\\') return 0;
    if (size_ < 2) return -1;
    static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
    if (const size_t i = kFrom.find(static_cast<char>(at(1))); i != std::string_view::npos) {
      out[0] = static_cast<unsigned char>(kTo[i]);
      return 2;
    }
    if (at(1) != 'u') return 0;
    if (const int ok = hex(2, 6); ok <= 0) return ok;
    // UTF-8 of the code point; a surrogate is written alone, as it stands.
    const unsigned cp = value(2, 6);
    if (cp < 0x80) {
      out[0] = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
      out = {static_cast<unsigned char>(0xC0 | cp >> 6), static_cast<unsigned char>(0x80 | (cp & 0x3F))};
      count = 2;
    } else {
      out = {static_cast<unsigned char>(0xE0 | cp >> 12), static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F)),
             static_cast<unsigned char>(0x80 | (cp & 0x3F))};
      count = 3;
    }
    return kLongestEscape;
  }

  void Decode(bool final) {
    std::array<unsigned char, 3> out{};
    int count = 1;
    while (size_ > 0) {
      int n = Escape(out, count);
      if (n < 0 && !final) return;
      if (n <= 0) {
        n = 1;
        count = 1;
        out[0] = pending_[0].c;
      }
      for (int i = 0; i < count; ++i) deeper_->Take({out[i], pending_[0].begin, pending_[n - 1].end});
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
};

}  // namespace

std::string Secrets(std::string_view text, std::span<const std::string_view> secrets) {
  std::vector<Pattern> patterns;
  for (std::string_view secret : secrets) {
    if (!secret.empty()) patterns.emplace_back(secret);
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
