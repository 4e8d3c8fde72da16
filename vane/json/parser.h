// Internal: the JSON reader behind json::Parse, json::ParseValue and json::Scan.
//
// It builds the nlohmann tree straight from the text: each string is decoded
// once into the tree's own string, so reading a document holds little more
// than the text and the tree (the library's own parser keeps every token twice
// more while it reads). RFC 8259 grammar: no comments, no byte order mark, no
// control characters in strings, nesting up to kMaxDepth. Lenient as
// JavaScript's JSON.parse behind a UTF-8 decoder is: each maximal invalid
// UTF-8 subpart and each unpaired surrogate escape reads as U+FFFD; numbers
// beyond a double's range read as the nearest double or as an infinity.
// Integers that fit 64 bits stay integers (signed when negative); other
// numbers become doubles. Of two members with one name the last one counts,
// in the place of the first. Every block of the tree is charged to a
// MemoryBudget before it is allocated.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "vane/base/error.h"
#include "vane/json/wire.h"

namespace vane::json::detail {

// The heap that a tree of type J takes, block by block, in HeapBytes
// (libstdc++'s layouts).
template <class J>
struct Cost {
  using Object = typename J::object_t;
  using Member = typename Object::value_type;
  static constexpr bool kSorted = std::is_same_v<J, Value>;
  static constexpr size_t kString = HeapBytes(sizeof(std::string));
  static constexpr size_t kArray = HeapBytes(sizeof(typename J::array_t));
  static constexpr size_t kObject = HeapBytes(sizeof(Object));
  // A std::map node: a header of four words, then the member.
  static constexpr size_t kMapNode = HeapBytes(4 * sizeof(void*) + sizeof(Member));

  // The heap of a string of this capacity (none while it is held inline).
  static size_t Text(size_t capacity) {
    static const size_t inline_capacity = std::string().capacity();
    return capacity > inline_capacity ? HeapBytes(capacity + 1) : 0;
  }
  static size_t Items(size_t capacity) { return HeapBytes(capacity * sizeof(J)); }
  static size_t Members(size_t capacity) { return HeapBytes(capacity * sizeof(Member)); }
};

// J is Value or OrderedValue. Fails with "invalid JSON: <what> at byte <offset>".
template <class J>
vane::Result<J> ParseJson(std::string_view text, MemoryBudget& budget);

// Checks `text` without building a tree; `key` gets the top-level member names.
vane::Status ScanJson(std::string_view text, const std::function<void(std::string_view)>& key);

// json::Release for both kinds of tree.
template <class J>
void Release(J& root);

// TreeBytes for both kinds of tree.
template <class J>
size_t TreeBytesOf(const J& v);

}  // namespace vane::json::detail
