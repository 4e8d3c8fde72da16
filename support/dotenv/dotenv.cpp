/*
 * Reads a dotenv-style file and exports its assignments into the process environment. Parse strips
 * a leading byte order mark and rewrites CRLF line ends only when a carriage return appears. It
 * then runs a single-pass line parser that returns name/value pairs in file order. Load reads the
 * file, parses it and sets each variable the environment does not already hold. If a setenv fails
 * partway, it removes the variables it set.
 */
#include "dotenv/dotenv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace dotenv {
namespace {

using Assignments = std::vector<std::pair<std::string, std::string>>;

// Names may hold dots after their first character, so "a.b=1" is accepted, while a leading digit
// or dot is not.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.'; }

// A single pass over the text; `i_` is the read position, `line_` its line.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Each pass consumes one whole line, or several for a quoted value. Blank and comment lines are
  // skipped, anything else must be an assignment, and the first failure aborts the whole parse.
  vane::Result<Assignments> Run() {
    Assignments out;
    while (i_ < s_.size()) {
      SkipBlanks();
      if (AtLineEnd()) {
        NextLine();
      } else if (s_[i_] == '#') {
        SkipRestOfLine();
      } else {
        auto assignment = Assignment();
        if (!assignment) return std::unexpected(std::move(assignment.error()));
        out.push_back(std::move(*assignment));
      }
    }
    return out;
  }

 private:
  vane::Result<std::pair<std::string, std::string>> Assignment() {
    // Captured before the value is read, because a quoted value can span lines and advance line_.
    // Errors then report the line where the assignment began.
    const int line = line_;
    SkipExport();
    if (!IsNameStart(s_[i_])) return Fail(line, "invalid variable name");
    const size_t name_start = i_;
    while (i_ < s_.size() && IsNameChar(s_[i_])) ++i_;
    std::string name(s_.substr(name_start, i_ - name_start));
    // The name must end at a blank, '=' or the line end, so "A-B=1" fails here instead of being
    // read as the name A.
    if (!AtLineEnd() && !IsBlank(s_[i_]) && s_[i_] != '=') return Fail(line, "invalid variable name");
    SkipBlanks();
    if (i_ >= s_.size() || s_[i_] != '=') return Fail(line, "missing '=' after the variable name");
    ++i_;
    // Taken before the blanks are skipped so that Unquoted learns whether any followed '='. This
    // is why "KEY=#c" keeps "#c" as its value.
    const size_t value_start = i_;
    SkipBlanks();
    auto value = (i_ < s_.size() && (s_[i_] == '\'' || s_[i_] == '"')) ? Quoted() : Unquoted(i_ > value_start);
    if (!value) return std::unexpected(std::move(value.error()));
    // Values later reach setenv as C strings, where an embedded NUL would cut the value short, so
    // such a value is rejected with the assignment's line.
    if (value->find('\0') != std::string::npos) return Fail(line, "NUL byte in value");
    return std::pair{std::move(name), std::move(*value)};
  }

  // "export NAME=..." drops the prefix; "export=..." assigns a variable named export.
  void SkipExport() {
    constexpr std::string_view kExport = "export";
    if (!s_.substr(i_).starts_with(kExport)) return;
    size_t j = i_ + kExport.size();
    if (j >= s_.size() || !IsBlank(s_[j])) return;
    while (j < s_.size() && IsBlank(s_[j])) ++j;
    // The prefix is dropped only when a name start follows the blanks. "exportFOO=1" fails the
    // blank check and names exportFOO, and "export =1" names export.
    if (j < s_.size() && IsNameStart(s_[j])) i_ = j;
  }

  // Unquoted: up to the line end or a comment; `after_blank` tells whether
  // blanks stood between "=" and the value, so that "KEY= #c" is empty.
  vane::Result<std::string> Unquoted(bool after_blank) {
    const size_t start = i_;
    for (; !AtLineEnd(); ++i_) {
      // A '#' opens a comment only after a blank, so "a#b" keeps the '#' inside the value. Blanks
      // before the comment or the line end are trimmed below.
      if (s_[i_] == '#' && (i_ == start ? after_blank : IsBlank(s_[i_ - 1]))) break;
    }
    size_t end = i_;
    while (end > start && IsBlank(s_[end - 1])) --end;
    SkipRestOfLine();
    return std::string(s_.substr(start, end - start));
  }

  vane::Result<std::string> Quoted() {
    const int open_line = line_;
    // Single quotes take every byte literally, newlines included, up to the next single quote.
    // Only double quotes process backslash escapes.
    const char quote = s_[i_++];
    std::string value;
    for (;;) {
      if (i_ >= s_.size()) {
        return Fail(open_line, quote == '"' ? "unterminated double-quoted value" : "unterminated single-quoted value");
      }
      const char c = s_[i_++];
      if (c == quote) break;
      if (c == '\n') ++line_;
      // A backslash that is the last byte of the text skips this branch and is appended literally.
      // The next pass then reports the value as unterminated.
      if (quote == '"' && c == '\\' && i_ < s_.size()) {
        const char e = s_[i_++];
        switch (e) {
          case 'n': value += '\n'; break;
          case 'r': value += '\r'; break;
          case 't': value += '\t'; break;
          case '"': value += '"'; break;
          case '\\': value += '\\'; break;
          // Unknown escapes keep both characters. An escaped newline still advances line_, so
          // later errors report the right line.
          default:
            if (e == '\n') ++line_;
            value += '\\';
            value += e;
        }
        continue;
      }
      value += c;
    }
    SkipBlanks();
    if (!AtLineEnd() && s_[i_] != '#') return Fail(line_, "unexpected text after the closing quote");
    SkipRestOfLine();
    return value;
  }

  bool AtLineEnd() const { return i_ >= s_.size() || s_[i_] == '\n'; }
  void SkipBlanks() {
    while (i_ < s_.size() && IsBlank(s_[i_])) ++i_;
  }
  void NextLine() {
    if (i_ < s_.size()) ++i_, ++line_;
  }
  void SkipRestOfLine() {
    while (!AtLineEnd()) ++i_;
    NextLine();
  }

  static std::unexpected<vane::Error> Fail(int line, std::string_view what) {
    return vane::Fail("line " + std::to_string(line) + ": " + std::string(what));
  }

  std::string_view s_;
  size_t i_ = 0;
  int line_ = 1;
};

// Turns every CRLF into LF; other carriage returns stay as they are.
std::string WithoutCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  }
  return out;
}

std::string ErrnoText() { return std::generic_category().message(errno); }

vane::Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return vane::Fail("open " + path + ": " + ErrnoText());
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // The message is built before close, because close may overwrite errno.
      auto error = vane::Error("read " + path + ": " + ErrnoText());
      ::close(fd);
      return std::unexpected(std::move(error));
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

vane::Result<Assignments> Parse(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (text.find('\r') == std::string_view::npos) return Parser(text).Run();
  const std::string normalized = WithoutCRLF(text);
  return Parser(normalized).Run();
}

vane::Status Load(std::string_view path_view) {
  const std::string path(path_view);
  auto text = ReadFile(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto assignments = Parse(*text);
  if (!assignments) return vane::Wrap("parse " + path, std::move(assignments.error()));

  // Walking backwards sets the last assignment of a name first; its earlier
  // ones then find the name set and are skipped, as are names set before.
  std::vector<const std::string*> set;
  for (auto it = assignments->rbegin(); it != assignments->rend(); ++it) {
    const auto& [name, value] = *it;
    if (std::getenv(name.c_str()) != nullptr) continue;
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
      auto error = vane::Error("set " + name + ": " + ErrnoText());
      // Only variables set by this call are removed. The pointers stay valid because assignments
      // outlives the loop.
      for (const std::string* done : set) ::unsetenv(done->c_str());
      return std::unexpected(std::move(error));
    }
    set.push_back(&name);
  }
  return {};
}

vane::Status Load() { return Load(".env"); }

}  // namespace dotenv
