// Internal: the JSON reader behind wire::Parse and wire::ParseValue.
//
// It builds the nlohmann tree straight from the text: each string is decoded
// once into the tree's own string, so reading a document holds little more
// than the text and the tree (the library's own parser keeps every token twice
// more while it reads). RFC 8259 JSON only: no comments, no byte order mark,
// strings of valid UTF-8, surrogate escapes in pairs, finite numbers, nesting
// up to kMaxDepth. Integers that fit 64 bits stay integers (signed when
// negative); other numbers become doubles. Of two members with one name the
// last one counts.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace wire::detail {

// Length of the valid UTF-8 sequence that starts `s` (not empty), or 0.
size_t Utf8SequenceLength(std::string_view s);

// J is nlohmann::json or nlohmann::ordered_json. Fails with "invalid JSON: <what> at byte <offset>".
template <class J>
vane::Result<J> ParseJson(std::string_view text);

}  // namespace wire::detail
