#include "redact/redact.h"

#include <algorithm>
#include <array>
#include <vector>

namespace redact {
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

unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Finds one secret in a stream of units (Knuth-Morris-Pratt over bytes folded
// to lower case) and records the raw span of every match.
class Finder {
 public:
  explicit Finder(std::string_view secret) : secret_(secret.size(), '\0'), fail_(secret.size()), begins_(secret.size()) {
    std::ranges::transform(secret, secret_.begin(), [](char c) { return static_cast<char>(Fold(c)); });
    for (size_t i = 1, k = 0; i < secret_.size(); ++i) {
      while (k > 0 && secret_[i] != secret_[k]) k = fail_[k - 1];
      if (secret_[i] == secret_[k]) ++k;
      fail_[i] = k;
    }
  }

  void Feed(const Unit& unit, std::vector<Span>& found) {
    const size_t n = secret_.size();
    begins_[seen_++ % n] = unit.begin;
    const char c = static_cast<char>(Fold(unit.c));
    while (matched_ > 0 && secret_[matched_] != c) matched_ = fail_[matched_ - 1];
    if (secret_[matched_] == c) ++matched_;
    if (matched_ == n) {
      found.push_back({begins_[(seen_ - n) % n], unit.end});
      matched_ = fail_[n - 1];
    }
  }

 private:
  std::string secret_;
  std::vector<size_t> fail_;    // longest proper border of each prefix
  std::vector<size_t> begins_;  // where the last secret_.size() units began
  size_t seen_ = 0, matched_ = 0;
};

// One view of the text: searches the units it is given and, when a deeper
// view follows, decodes them for it (JSON escapes and %XX, one level).
class View {
 public:
  View(std::span<const std::string_view> secrets, View* deeper, std::vector<Span>& found)
      : deeper_(deeper), found_(found) {
    for (std::string_view secret : secrets) finders_.emplace_back(secret);
  }

  void Take(const Unit& unit) {
    for (Finder& finder : finders_) finder.Feed(unit, found_);
    if (deeper_ == nullptr) return;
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

  // The length of the escape at the start of the pending units and its bytes
  // in `out`; 0 when they start no escape, -1 when more units must come first.
  int Escape(std::string& out) const {
    const auto at = [&](int i) { return pending_[i].c; };
    // Requires hex digits at [from, to); -1 or 0 as above when they are not all there.
    const auto hex = [&](int from, int to) {
      for (int i = from; i < to; ++i) {
        if (i >= size_) return -1;
        if (HexValue(at(i)) < 0) return 0;
      }
      return 1;
    };
    const auto value = [&](int from, int to) {
      unsigned v = 0;
      for (int i = from; i < to; ++i) v = v * 16 + static_cast<unsigned>(HexValue(at(i)));
      return v;
    };
    if (at(0) == '%') {
      if (const int ok = hex(1, 3); ok <= 0) return ok;
      out.assign(1, static_cast<char>(value(1, 3)));
      return 3;
    }
    if (at(0) != '\\') return 0;
    if (size_ < 2) return -1;
    static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
    if (const size_t i = kFrom.find(static_cast<char>(at(1))); i != std::string_view::npos) {
      out.assign(1, kTo[i]);
      return 2;
    }
    if (at(1) != 'u') return 0;
    if (const int ok = hex(2, 6); ok <= 0) return ok;
    // UTF-8 of the code point; a surrogate is written alone, as it stands.
    const unsigned cp = value(2, 6);
    out.clear();
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return kLongestEscape;
  }

  void Decode(bool final) {
    std::string out;
    while (size_ > 0) {
      int n = Escape(out);
      if (n < 0 && !final) return;
      if (n <= 0) {
        n = 1;
        out.assign(1, static_cast<char>(pending_[0].c));
      }
      for (char c : out) deeper_->Take({static_cast<unsigned char>(c), pending_[0].begin, pending_[n - 1].end});
      std::copy(pending_.begin() + n, pending_.begin() + size_, pending_.begin());
      size_ -= n;
    }
  }

  std::vector<Finder> finders_;
  View* deeper_;
  std::vector<Span>& found_;
  std::array<Unit, kLongestEscape> pending_{};
  int size_ = 0;
};

}  // namespace

std::string Secrets(std::string_view text, std::span<const std::string_view> secrets) {
  std::vector<std::string_view> wanted;
  for (std::string_view secret : secrets) {
    if (!secret.empty()) wanted.push_back(secret);
  }
  if (wanted.empty()) return std::string(text);

  // Without a backslash or a percent sign there is nothing to decode.
  const int depth = text.find_first_of("\\%") == std::string_view::npos ? 0 : kDepth;
  std::vector<Span> found;
  std::vector<View> views;
  views.reserve(depth + 1);  // each view points at the one made before it
  for (int i = 0; i <= depth; ++i) views.emplace_back(wanted, i == 0 ? nullptr : &views.back(), found);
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

}  // namespace redact
