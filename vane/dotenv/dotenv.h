// Loader for dotenv files: fills the process environment from KEY=VALUE lines.
//
// The format, line by line (a line ends at LF; CRLF counts as LF everywhere):
//   - blank lines and lines whose first non-blank character is "#" are skipped;
//   - an assignment is an optional "export " prefix, a name matching
//     [A-Za-z_][A-Za-z0-9_.]*, "=" with blanks allowed around it, and a value;
//   - 'single-quoted' values are literal;
//   - "double-quoted" values decode \n \r \t \" and \\; any other backslash
//     pair is kept as written;
//   - both kinds of quoted value may span several lines; after the closing
//     quote only blanks and a "#" comment may follow;
//   - unquoted values end at the line end or at a "#" that follows a blank
//     (KEY=a#b keeps "a#b"); trailing blanks are trimmed;
//   - a later assignment of the same name replaces an earlier one;
//   - there is no ${VAR} expansion; a leading UTF-8 byte order mark is skipped.
// Error texts name the line but never a name or value from the file: a line
// that fails to parse may well be a secret.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vane/base/error.h"

namespace vane::dotenv {

// Parses dotenv text into its assignments, in file order (duplicates kept).
// Fails with "line N: <what is wrong>" on the first malformed line; for an
// unterminated quote, N is the line where the quote opens.
vane::Result<std::vector<std::pair<std::string, std::string>>> Parse(std::string_view text);

// Sets each variable of the regular file at `path` (at most 1 MiB) that the
// environment lacks; an existing value, even an empty one, is kept. All or
// nothing: a file that cannot be read or parsed sets no variable. Linear in the
// file's size; never waits on a pipe or device. Errors: "open <path>: <reason>"
// (for a pipe, device or directory "not a regular file (a named pipe)" and the
// like), "read <path>: <reason>" (past the limit "larger than the limit of
// 1 MiB"), "parse <path>: line N: ...".
vane::Status Load(std::string_view path);

// Load(".env"): the file in the working directory.
vane::Status Load();

}  // namespace vane::dotenv
