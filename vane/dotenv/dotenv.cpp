#include "vane/dotenv/dotenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>

namespace vane::dotenv {
namespace {

using Assignments = std::vector<std::pair<std::string, std::string>>;

constexpr size_t kMaxFileBytes = size_t{1} << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.'; }

// A single pass over the text; `i_` is the read position, `line_` its line.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  vane::Result<Assignments> Run() {
    Assignments out;
    // Each assignment holds a "=" and ends a line of its own: a bound that
    // spares the vector its regrowth (the pages it never writes cost nothing).
    out.reserve(static_cast<size_t>(std::min(std::ranges::count(s_, '='), std::ranges::count(s_, '\n') + 1)));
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
    const int line = line_;
    SkipExport();
    if (!IsNameStart(s_[i_])) return Fail(line, "invalid variable name");
    const size_t name_start = i_;
    while (i_ < s_.size() && IsNameChar(s_[i_])) ++i_;
    std::string name(s_.substr(name_start, i_ - name_start));
    if (!AtLineEnd() && !IsBlank(s_[i_]) && s_[i_] != '=') return Fail(line, "invalid variable name");
    SkipBlanks();
    if (i_ >= s_.size() || s_[i_] != '=') return Fail(line, "missing '=' after the variable name");
    ++i_;
    const size_t value_start = i_;
    SkipBlanks();
    auto value = (i_ < s_.size() && (s_[i_] == '\'' || s_[i_] == '"')) ? Quoted() : Unquoted(i_ > value_start);
    if (!value) return std::unexpected(std::move(value.error()));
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
    if (j < s_.size() && IsNameStart(s_[j])) i_ = j;
  }

  // Unquoted: up to the line end or a comment; `after_blank` tells whether
  // blanks stood between "=" and the value, so that "KEY= #c" is empty.
  vane::Result<std::string> Unquoted(bool after_blank) {
    const size_t start = i_;
    for (; !AtLineEnd(); ++i_) {
      if (s_[i_] == '#' && (i_ == start ? after_blank : IsBlank(s_[i_ - 1]))) break;
    }
    size_t end = i_;
    while (end > start && IsBlank(s_[end - 1])) --end;
    SkipRestOfLine();
    return std::string(s_.substr(start, end - start));
  }

  vane::Result<std::string> Quoted() {
    const int open_line = line_;
    const char quote = s_[i_++];
    std::string value;
    for (;;) {
      if (i_ >= s_.size()) {
        return Fail(open_line, quote == '"' ? "unterminated double-quoted value" : "unterminated single-quoted value");
      }
      const char c = s_[i_++];
      if (c == quote) break;
      if (c == '\n') ++line_;
      if (quote == '"' && c == '\\' && i_ < s_.size()) {
        const char e = s_[i_++];
        switch (e) {
          case 'n': value += '\n'; break;
          case 'r': value += '\r'; break;
          case 't': value += '\t'; break;
          case '"': value += '"'; break;
          case '\\': value += '\\'; break;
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

// What a file that is not a regular one is, for the error text.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of another kind";
}

struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

vane::Result<std::string> ReadFile(const std::string& path) {
  // O_NONBLOCK: opening a named pipe that has no writer returns at once
  // instead of waiting for one, and fstat then refuses it. On a regular file
  // the flag changes nothing.
  const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  const int fd = file.fd;
  if (fd < 0) return vane::Fail("open " + path + ": " + ErrnoText());
  struct stat st{};
  if (::fstat(fd, &st) != 0) return vane::Fail("open " + path + ": " + ErrnoText());
  if (!S_ISREG(st.st_mode)) return vane::Fail("open " + path + ": not a regular file (" + KindOf(st.st_mode) + ")");
  const std::string too_large = "read " + path + ": larger than the limit of 1 MiB";
  if (st.st_size > static_cast<off_t>(kMaxFileBytes)) return vane::Fail(too_large);

  // The file may grow while it is read: one byte past the limit tells.
  std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t size = 0;
  for (;;) {
    if (size == text.size()) {
      if (size > kMaxFileBytes) return vane::Fail(too_large);
      text.resize(std::min(2 * size, kMaxFileBytes + 1));
    }
    const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
    if (n > 0) {
      size += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return vane::Fail("read " + path + ": " + ErrnoText());
    }
  }
  text.resize(size);
  return text;
}

// Memory handed to the environment: never freed, since the environment may
// point into it until the process ends.
struct EnvironBlock {
  std::unique_ptr<char*[]> array;
  std::unique_ptr<char[]> strings;
};
std::vector<EnvironBlock>& KeptBlocks() {
  static auto* blocks = new std::vector<EnvironBlock>;
  return *blocks;
}

// Adds to the environment, in one step, every name of `assignments` that it
// lacks, with the value of the name's last assignment: a new environ array
// holds the old entries and the new ones. One hash map and one pass over the
// environment, where setenv would scan and copy the environment per name.
void Install(const Assignments& assignments) {
  // Each name's last assignment; names already in the environment leave.
  std::unordered_map<std::string_view, size_t> last;
  last.reserve(assignments.size());
  for (size_t i = 0; i < assignments.size(); ++i) last.insert_or_assign(assignments[i].first, i);
  size_t old_count = 0;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e, ++old_count) {
    const std::string_view entry(*e);
    if (const size_t eq = entry.find('='); eq != std::string_view::npos) last.erase(entry.substr(0, eq));
  }
  if (last.empty()) return;

  size_t bytes = 0;
  for (const auto& [name, i] : last) bytes += name.size() + assignments[i].second.size() + 2;
  EnvironBlock block{std::make_unique<char*[]>(old_count + last.size() + 1), std::make_unique<char[]>(bytes)};
  std::copy_n(environ, old_count, block.array.get());
  char** slot = block.array.get() + old_count;
  char* out = block.strings.get();
  for (size_t i = 0; i < assignments.size(); ++i) {  // in file order
    const auto& [name, value] = assignments[i];
    if (const auto it = last.find(name); it == last.end() || it->second != i) continue;
    *slot++ = out;
    out = std::copy(name.begin(), name.end(), out);
    *out++ = '=';
    out = std::copy(value.begin(), value.end(), out);
    *out++ = '\0';
  }
  *slot = nullptr;
  environ = block.array.get();
  KeptBlocks().push_back(std::move(block));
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
  VANE_TRY(const std::string text, ReadFile(path));
  auto assignments = Parse(text);
  if (!assignments) return vane::Wrap("parse " + path, std::move(assignments.error()));

  Install(*assignments);
  return {};
}

vane::Status Load() { return Load(".env"); }

}  // namespace vane::dotenv
