/*
 * Tests the .env reader at two levels. Parse turns text into an ordered list of name/value pairs,
 * or into an error that names only the line. Load reads a file into the process environment but
 * leaves variables that are already set alone. The Load fixture gives each test a fresh temporary
 * directory and unsets its names afterwards. Loads that could block on a pipe, read a device or
 * flood the environment run through InChild in a forked process, which passes back one string over
 * a pipe.
 */
#include "vane/dotenv/dotenv.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace {

using Assignments = std::vector<std::pair<std::string, std::string>>;

// The expected pairs are a vector, not a map, so both order and repeated names are checked.
struct ParseCase {
  const char* name;
  std::string_view text;
  Assignments want;
};

const ParseCase kParseCases[] = {
    {"empty", "", {}},
    {"comments and blank lines", "# a comment\n\n   \n  # indented comment\nA=1\n", {{"A", "1"}}},
    {"blanks around equals", "A = 1\nB\t=\t2\n  C=3", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
    {"export prefix", "export A=1\nexport\tB = 2\n", {{"A", "1"}, {"B", "2"}}},
    {"variable named export", "export=1\nexport = 2\n", {{"export", "1"}, {"export", "2"}}},
    {"name characters", "_a.B_9=x\n", {{"_a.B_9", "x"}}},
    {"empty values", "A=\nB=''\nC=\"\"\nD= # only a comment\n", {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}}},
    {"unquoted keeps inner blanks, trims trailing", "A=hello  world  \n", {{"A", "hello  world"}}},
    {"inline comment needs a blank before #",
     "A=v #c\nB=v#c\nC=#c\nD=v\t#c\n",
     {{"A", "v"}, {"B", "v#c"}, {"C", "#c"}, {"D", "v"}}},
    {"unquoted keeps quotes and equals inside", "A=it's=\"x\"\n", {{"A", "it's=\"x\""}}},
    {"single quotes are literal", "A='a\\nb \"c\" # d'  # comment\n", {{"A", "a\\nb \"c\" # d"}}},
    {"double-quote escapes", R"(A="l1\nl2\r\t\"q\" \\ \x \$")", {{"A", "l1\nl2\r\t\"q\" \\ \\x \\$"}}},
    {"hash inside double quotes", "A=\"a # b\"#c\n", {{"A", "a # b"}}},
    {"double-quoted value over lines", "A=\"first\nsecond\"\nB=2\n", {{"A", "first\nsecond"}, {"B", "2"}}},
    {"single-quoted value over lines", "A='x\n\ny'\n", {{"A", "x\n\ny"}}},
    {"CRLF line ends", "# c\r\nA=1\r\nB=\"x\r\ny\"\r\nC='z' \r\n", {{"A", "1"}, {"B", "x\ny"}, {"C", "z"}}},
    {"lone CR stays in the value", "A=a\rb\n", {{"A", "a\rb"}}},
    {"byte order mark",
     "\xEF\xBB\xBF"
     "A=1\n",
     {{"A", "1"}}},
    {"duplicates kept in order", "A=1\nA=2\n", {{"A", "1"}, {"A", "2"}}},
    {"UTF-8 value", "A=caf\xC3\xA9 \xE2\x9C\x93\n", {{"A", "caf\xC3\xA9 \xE2\x9C\x93"}}},
};

TEST(DotenvParse, Cases) {
  for (const auto& c : kParseCases) {
    SCOPED_TRACE(c.name);
    auto got = vane::dotenv::Parse(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

struct BadCase {
  std::string_view text;
  const char* error;
};

const BadCase kBadCases[] = {
    {"A=1\n1A=2\n", "line 2: invalid variable name"},
    {"A-B=1", "line 1: invalid variable name"},
    {"=1", "line 1: invalid variable name"},
    {"\n\nJUSTANAME\n", "line 3: missing '=' after the variable name"},
    {"A B=1", "line 1: missing '=' after the variable name"},
    {"export\n", "line 1: missing '=' after the variable name"},
    {"A=1\nB=\"open\nC=3\n", "line 2: unterminated double-quoted value"},
    {"A='open", "line 1: unterminated single-quoted value"},
    {"A=\"ends in backslash\\", "line 1: unterminated double-quoted value"},
    {"A=\"x\ny\"z\n", "line 2: unexpected text after the closing quote"},
    {"A='x' y", "line 1: unexpected text after the closing quote"},
    {std::string_view("A=x\0y\n", 6), "line 1: NUL byte in value"},
    {"A=1\r\nB\r\n", "line 2: missing '=' after the variable name"},
};

TEST(DotenvParse, MalformedLinesNameTheLineButNoValue) {
  for (const auto& c : kBadCases) {
    SCOPED_TRACE(c.text);
    auto got = vane::dotenv::Parse(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

// A temporary directory with a .env file; restores the variables it names.
class DotenvLoad : public testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so tmpl then holds the created path. A null result
  // aborts SetUp, and with it the test.
  void SetUp() override {
    char tmpl[] = "/tmp/dotenv-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // remove_all also clears a FIFO, link or directory that a case left at .env.
  void TearDown() override {
    for (const char* name : kNames) ::unsetenv(name);
    std::filesystem::remove_all(dir_);
  }
  // Binary mode writes CR and NUL bytes unchanged. Every call overwrites the same .env path.
  std::string Write(std::string_view text) {
    const auto path = (dir_ / ".env").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static const char* Get(const char* name) { return std::getenv(name); }

  static constexpr const char* kNames[] = {"DOTENV_T_SET", "DOTENV_T_EMPTY", "DOTENV_T_NEW", "DOTENV_T_DUP"};
  std::filesystem::path dir_;
};

// A name already set keeps its value, even when that value is empty. For a name repeated in the
// file, the last value wins.
TEST_F(DotenvLoad, SetsNewVariablesAndKeepsExistingOnes) {
  ::setenv("DOTENV_T_SET", "from-env", 1);
  ::setenv("DOTENV_T_EMPTY", "", 1);
  const auto path = Write(
      "DOTENV_T_SET=from-file\nDOTENV_T_EMPTY=from-file\nDOTENV_T_NEW=new\n"
      "DOTENV_T_DUP=first\nDOTENV_T_DUP=last\n");
  ASSERT_TRUE(vane::dotenv::Load(path).has_value());
  EXPECT_STREQ(Get("DOTENV_T_SET"), "from-env");
  EXPECT_STREQ(Get("DOTENV_T_EMPTY"), "");
  EXPECT_STREQ(Get("DOTENV_T_NEW"), "new");
  EXPECT_STREQ(Get("DOTENV_T_DUP"), "last");
}

TEST_F(DotenvLoad, WithoutArgumentsReadsDotEnvInTheWorkingDirectory) {
  Write("DOTENV_T_NEW=here\n");
  const auto cwd = std::filesystem::current_path();
  // The old working directory is restored before any assertion, so a failure cannot leave the
  // process in dir_.
  std::filesystem::current_path(dir_);
  auto status = vane::dotenv::Load();
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(status.has_value()) << status.error().Text();
  EXPECT_STREQ(Get("DOTENV_T_NEW"), "here");
}

TEST_F(DotenvLoad, MissingFile) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  auto status = vane::dotenv::Load();
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Text(), "open .env: No such file or directory");
}

TEST_F(DotenvLoad, MalformedFileSetsNothingAndHidesValues) {
  const auto path = Write("DOTENV_T_NEW=fine\nDOTENV_T_DUP=\"s3cr3t-value\nDOTENV_T_SET=x\n");
  auto status = vane::dotenv::Load(path);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Text(), "parse " + path + ": line 2: unterminated double-quoted value");
  ASSERT_NE(status.error().Cause(), nullptr);
  EXPECT_EQ(Get("DOTENV_T_NEW"), nullptr);
  EXPECT_EQ(Get("DOTENV_T_DUP"), nullptr);
  EXPECT_EQ(Get("DOTENV_T_SET"), nullptr);
}

// DOTENV_T_NEW, changed with setenv in between, counts as set and keeps "changed". DOTENV_T_DUP,
// unset in between, is set again from the second file.
TEST_F(DotenvLoad, TheEnvironmentStaysUsableAfterwards) {
  Write("DOTENV_T_NEW=new\nDOTENV_T_DUP=dup\n");
  ASSERT_TRUE(vane::dotenv::Load((dir_ / ".env").string()).has_value());
  ASSERT_EQ(::setenv("DOTENV_T_SET", "added later", 1), 0);
  ASSERT_EQ(::setenv("DOTENV_T_NEW", "changed", 1), 0);
  ASSERT_EQ(::unsetenv("DOTENV_T_DUP"), 0);
  EXPECT_STREQ(Get("DOTENV_T_SET"), "added later");
  EXPECT_STREQ(Get("DOTENV_T_NEW"), "changed");
  EXPECT_EQ(Get("DOTENV_T_DUP"), nullptr);

  // A second file, loaded into the environment that setenv rebuilt.
  const auto path = Write("DOTENV_T_EMPTY=second\nDOTENV_T_NEW=second\nDOTENV_T_DUP=second\n");
  ASSERT_TRUE(vane::dotenv::Load(path).has_value());
  EXPECT_STREQ(Get("DOTENV_T_EMPTY"), "second");
  EXPECT_STREQ(Get("DOTENV_T_NEW"), "changed");
  EXPECT_STREQ(Get("DOTENV_T_DUP"), "second");
  EXPECT_STREQ(Get("DOTENV_T_SET"), "added later");
}

// Runs `body` in a child process and returns the text it gives back, so that a
// load that blocks or fills the environment can neither hang nor change this
// process. Without a deadline it waits for the child however long it takes.
std::string InChild(const std::function<std::string()>& body, std::optional<std::chrono::seconds> deadline = {}) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  // The child writes the whole answer, looping over short writes. It then leaves through _exit, so
  // this process's static objects and test state are not torn down a second time.
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = body();
    for (size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // Without a deadline, end is unused and timeout_ms stays -1, so poll waits with no limit.
  const auto end = std::chrono::steady_clock::now() + deadline.value_or(std::chrono::seconds(0));
  std::string out;
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      // The value is clamped at 0, so once the deadline has passed, poll returns 0 at once instead
      // of receiving a negative, unlimited timeout.
      timeout_ms = static_cast<int>(std::max<long long>(left.count(), 0));
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    // Nothing arrived in time, so the child is killed and its partial answer is replaced.
    // kWaitLimit, 5 minutes, reads as "no answer within 300 s".
    if (ready == 0) {
      ::kill(pid, SIGKILL);
      out = "no answer within " + std::to_string(deadline->count()) + " s";
      break;
    }
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // Waiting reaps the child after a normal exit and after SIGKILL alike, so no zombie is left
  // behind.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// Loads `path` and tells the outcome and whether DOTENV_T_NEW got set.
std::string LoadAndReport(const std::string& path) {
  // A single string shows both the outcome and whether DOTENV_T_NEW was set.
  auto status = vane::dotenv::Load(path);
  std::string out = status ? "loaded" : status.error().Text();
  if (const char* value = std::getenv("DOTENV_T_NEW")) out += std::string(", DOTENV_T_NEW=") + value;
  return out;
}

// A .env of exactly `bytes` bytes that sets DOTENV_T_NEW.
std::string OfSize(size_t bytes) { return "DOTENV_T_NEW=x\n#" + std::string(bytes - 17, 'p') + "\n"; }

TEST_F(DotenvLoad, OnlyARegularFileUpTo1MiBIsRead) {
  constexpr size_t kMiB = size_t{1} << 20;
  const auto env = (dir_ / ".env").string();
  struct Case {
    const char* name;
    std::function<std::string()> make;  // returns the path to load
    std::string want;
  };
  // The reason names the type of the link's target, so a link to /dev/zero is reported as a
  // character device.
  const std::string not_regular = "open " + env + ": not a regular file ";
  const std::string too_large = "read " + env + ": larger than the limit of 1 MiB";
  // OfSize's fixed text is 17 bytes, 16 before the padding and a newline after it. So a size of 1
  // MiB pads with 1048559 'p' bytes, for exactly 1048576 bytes.
  const Case cases[] = {
      {"named pipe without a writer", [&] { return ::mkfifo(env.c_str(), 0600) == 0 ? env : "mkfifo failed"; },
       not_regular + "(a named pipe)"},
      {"link to /dev/zero",
       [&] {
         std::filesystem::create_symlink("/dev/zero", env);
         return env;
       },
       not_regular + "(a character device)"},
      {"link to /dev/null",
       [&] {
         std::filesystem::create_symlink("/dev/null", env);
         return env;
       },
       not_regular + "(a character device)"},
      {"directory",
       [&] {
         std::filesystem::create_directory(env);
         return env;
       },
       not_regular + "(a directory)"},
      {"exactly 1 MiB", [&] { return Write(OfSize(kMiB)); }, "loaded, DOTENV_T_NEW=x"},
      {"1 MiB and a byte", [&] { return Write(OfSize(kMiB + 1)); }, too_large},
      {"2 MiB", [&] { return Write(OfSize(2 * kMiB)); }, too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(env);
    const std::string path = c.make();
    // Each load runs in a child, so a FIFO with no writer or an endless device can at worst hang
    // that child until the wait limit.
    EXPECT_EQ(InChild([&] { return LoadAndReport(path); }, testsupport::kWaitLimit), c.want);
  }
}

// 100,000 names in a file just under the limit: each is set once, with its
// last value, and the environment's own values stay.
TEST_F(DotenvLoad, ManyNames) {
  // N0 is set first, then in the loop, then "last", so it must end as "last". N7 and N8 keep their
  // environment values. Every other Ni must be i % 97, for example N100 holds "3".
  constexpr int kCount = 100'000;
  const auto name = [](int i) { return std::string("N").append(std::to_string(i)); };
  std::string text = "N0=first\nN7=from-file\nN8=from-file\n";
  for (int i = 0; i < kCount; ++i) text += name(i) + "=" + std::to_string(i % 97) + "\n";
  text += "N0=last\n";
  ASSERT_LE(text.size(), size_t{1} << 20);
  const auto path = Write(text);

  const std::string report = InChild([&] {
    ::setenv("N7", "from-env", 1);
    ::setenv("N8", "", 1);
    auto status = vane::dotenv::Load(path);
    if (!status) return status.error().Text();
    std::string wrong;
    auto want = [](int i) {
      return i == 0 ? std::string("last") : i == 7 ? "from-env" : i == 8 ? "" : std::to_string(i % 97);
    };
    std::vector<int> seen(kCount);
    for (char** e = environ; *e != nullptr; ++e) {  // one pass: getenv per name would take n^2
      const std::string_view entry(*e);
      const size_t eq = entry.find('=');
      // Only entries named N followed by digits, below kCount, are checked. The environment's
      // other variables are skipped.
      if (entry[0] != 'N' || eq == std::string_view::npos) continue;
      const std::string_view digits = entry.substr(1, eq - 1);
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
      const int i = std::stoi(std::string(digits));
      if (i >= kCount) continue;
      // A name added twice rather than replaced would show up here as a second entry.
      if (++seen[i] > 1) wrong += " N" + std::to_string(i) + " twice;";
      if (entry.substr(eq + 1) != want(i))
        wrong += " N" + std::to_string(i) + "=" + std::string(entry.substr(eq + 1)) + ";";
    }
    for (int i = 0; i < kCount; ++i) {
      if (seen[i] == 0) wrong += " N" + std::to_string(i) + " missing;";
    }
    for (int i : {0, 7, 8, kCount - 1}) {
      const char* value = std::getenv(name(i).c_str());
      if (value == nullptr || value != want(i)) wrong += " getenv(N" + std::to_string(i) + ") wrong;";
    }
    // The report is empty only when every check passed, and it is cut to 500 characters so a wide
    // failure stays readable.
    return wrong.substr(0, 500);
  });
  EXPECT_EQ(report, "");
}

}  // namespace
