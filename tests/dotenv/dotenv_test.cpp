/*
 * Tests the dotenv parser and loader. Two tables of text go through dotenv::Parse: good input must
 * yield name/value pairs in file order, and malformed input must yield an error that names the
 * line but never the value. The DotenvLoad fixture writes a .env file into a fresh temporary
 * directory and calls dotenv::Load to check the process environment afterwards. TearDown unsets
 * every name in kNames, so variables that one test sets do not leak into the next.
 */
#include "dotenv/dotenv.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

using Assignments = std::vector<std::pair<std::string, std::string>>;

// The expected result is a vector, not a map, so it keeps file order and duplicate names.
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
    {"inline comment needs a blank before #", "A=v #c\nB=v#c\nC=#c\nD=v\t#c\n",
     {{"A", "v"}, {"B", "v#c"}, {"C", "#c"}, {"D", "v"}}},
    {"unquoted keeps quotes and equals inside", "A=it's=\"x\"\n", {{"A", "it's=\"x\""}}},
    {"single quotes are literal", "A='a\\nb \"c\" # d'  # comment\n", {{"A", "a\\nb \"c\" # d"}}},
    {"double-quote escapes", R"(A="l1\nl2\r\t\"q\" \\ \x \$")", {{"A", "l1\nl2\r\t\"q\" \\ \\x \\$"}}},
    {"hash inside double quotes", "A=\"a # b\"#c\n", {{"A", "a # b"}}},
    {"double-quoted value over lines", "A=\"first\nsecond\"\nB=2\n", {{"A", "first\nsecond"}, {"B", "2"}}},
    {"single-quoted value over lines", "A='x\n\ny'\n", {{"A", "x\n\ny"}}},
    {"CRLF line ends", "# c\r\nA=1\r\nB=\"x\r\ny\"\r\nC='z' \r\n", {{"A", "1"}, {"B", "x\ny"}, {"C", "z"}}},
    {"lone CR stays in the value", "A=a\rb\n", {{"A", "a\rb"}}},
    {"byte order mark", "\xEF\xBB\xBF" "A=1\n", {{"A", "1"}}},
    {"duplicates kept in order", "A=1\nA=2\n", {{"A", "1"}, {"A", "2"}}},
    {"UTF-8 value", "A=caf\xC3\xA9 \xE2\x9C\x93\n", {{"A", "caf\xC3\xA9 \xE2\x9C\x93"}}},
};

TEST(DotenvParse, Cases) {
  for (const auto& c : kParseCases) {
    // Labels any failure inside the loop with the case name.
    SCOPED_TRACE(c.name);
    auto got = dotenv::Parse(c.text);
    // ASSERT returns from the whole test, so a parse failure stops the cases after it.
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
    auto got = dotenv::Parse(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

// A temporary directory with a .env file; restores the variables it names.
class DotenvLoad : public testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; the ASSERT
  // stops the test if no directory was made.
  void SetUp() override {
    char tmpl[] = "/tmp/dotenv-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Unsets every listed name, even ones a test never set, so the environment ends up the same
  // whatever the test did.
  void TearDown() override {
    for (const char* name : kNames) ::unsetenv(name);
    std::filesystem::remove_all(dir_);
  }
  // Each call replaces the same dir_/.env file and returns its path for Load; binary mode writes
  // the bytes exactly as given.
  std::string Write(std::string_view text) {
    const auto path = (dir_ / ".env").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static const char* Get(const char* name) { return std::getenv(name); }

  // Any variable a test sets or loads must be listed here, or it survives into later tests.
  static constexpr const char* kNames[] = {"DOTENV_T_SET", "DOTENV_T_EMPTY", "DOTENV_T_NEW", "DOTENV_T_DUP"};
  std::filesystem::path dir_;
};

// Load never replaces a variable that already exists, even one set to the empty string. Among
// duplicates in the file, the last assignment wins.
TEST_F(DotenvLoad, SetsNewVariablesAndKeepsExistingOnes) {
  ::setenv("DOTENV_T_SET", "from-env", 1);
  ::setenv("DOTENV_T_EMPTY", "", 1);
  const auto path = Write("DOTENV_T_SET=from-file\nDOTENV_T_EMPTY=from-file\nDOTENV_T_NEW=new\n"
                          "DOTENV_T_DUP=first\nDOTENV_T_DUP=last\n");
  ASSERT_TRUE(dotenv::Load(path).has_value());
  EXPECT_STREQ(Get("DOTENV_T_SET"), "from-env");
  EXPECT_STREQ(Get("DOTENV_T_EMPTY"), "");
  EXPECT_STREQ(Get("DOTENV_T_NEW"), "new");
  EXPECT_STREQ(Get("DOTENV_T_DUP"), "last");
}

TEST_F(DotenvLoad, WithoutArgumentsReadsDotEnvInTheWorkingDirectory) {
  Write("DOTENV_T_NEW=here\n");
  // The working directory is restored before any ASSERT, so a failure cannot leave the process
  // inside the directory that TearDown removes.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  auto status = dotenv::Load();
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(status.has_value()) << status.error().Text();
  EXPECT_STREQ(Get("DOTENV_T_NEW"), "here");
}

TEST_F(DotenvLoad, MissingFile) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  auto status = dotenv::Load();
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(status.has_value());
  // The message names the path as Load was given it, followed by the system's error text.
  EXPECT_EQ(status.error().Text(), "open .env: No such file or directory");
}

TEST_F(DotenvLoad, UnreadableFile) {
  // Opening succeeds on a directory and reading fails, which exercises the "read" error path
  // rather than the "open" one.
  auto status = dotenv::Load(dir_.string());  // a directory opens but cannot be read
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Text(), "read " + dir_.string() + ": Is a directory");
}

TEST_F(DotenvLoad, MalformedFileSetsNothingAndHidesValues) {
  const auto path = Write("DOTENV_T_NEW=fine\nDOTENV_T_DUP=\"s3cr3t-value\nDOTENV_T_SET=x\n");
  auto status = dotenv::Load(path);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Text(), "parse " + path + ": line 2: unterminated double-quoted value");
  ASSERT_NE(status.error().Cause(), nullptr);
  EXPECT_EQ(Get("DOTENV_T_NEW"), nullptr);
  EXPECT_EQ(Get("DOTENV_T_DUP"), nullptr);
  EXPECT_EQ(Get("DOTENV_T_SET"), nullptr);
}

}  // namespace
