// The console layer of both programs. Their own texts are written as they
// are; every text that came from outside (a server, the chat API, the model,
// .env, the environment) is shown through Field or Lines first, so that it can
// neither steer the terminal nor give a secret away. Output is flushed at once.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace clients::console {

// Writes the program's own text as it is and flushes standard output.
void Print(std::string_view text);
// Print(line) and a line break.
void PrintLine(std::string_view line = {});

// Registers a secret that no outside text may show; a key written in hex is
// also found without blanks around it and without its "0x". Register before
// the first outside text is shown.
void AddSecret(std::string_view secret);

// An outside text for a one-line field: registered secrets redacted in any
// form (vane::redact::Secrets), invalid UTF-8 shown as U+FFFD and every
// character that would steer the terminal or draw nothing shown as an escape:
// "\n", "\r", "\t", "\xHH" for the other C0 controls, DEL and the C1 range,
// "\uHHHH" (or "\UHHHHHHHH") for the line and paragraph separators, the
// default-ignorable code points (zero-width characters, the bidirectional
// controls, variation selectors, tags, ...) and the other format characters.
std::string Field(std::string_view text);
// How many characters a ShortField shows at most.
inline constexpr size_t kShortLimit = 128;
// Field for a value a person must see on the line and the lines after it (an
// approval, a receipt): at most kShortLimit characters of it are shown, then
// "…[N more characters]" says how many were left out.
std::string ShortField(std::string_view text);
// An outside text of several lines (a tool's answer, the model's reply): as
// Field, but line feeds and tabs are kept, U+2028/U+2029 pass, and so do the
// joiner and the variation selectors that emoji sequences are made of.
std::string Lines(std::string_view text);
// Lines for the first `limit` bytes of the text (secrets redacted first),
// then `more` when it was longer. A character cut by the limit keeps the bytes
// before the cut, as they are: no control can be made of them.
std::string Lines(std::string_view text, size_t limit, std::string_view more);
// A URL from the settings: its credentials masked ("user:***@"), as a Field.
std::string Url(std::string_view url);

// Whether the command line asks for help: "-h" or "--help" as its first argument.
bool AsksForHelp(int argc, const char* const* argv);

// A setting named in a usage text and what it means; a line break in the
// meaning continues it under its first line.
struct Setting {
  std::string_view name;
  std::string meaning;
};
// Prints a program's usage: `about` as it is, then the settings it reads (the
// wallet's and the MCP server's, then `more`) and a pointer to the README.
void PrintUsage(std::string_view about, std::initializer_list<Setting> more = {});

}  // namespace clients::console
