// Internal: the pieces from which the record readers and writers are made.
//
// A reader reads from a tree that may be const (its strings are then copied)
// or the reader's own, which it takes apart as it goes: strings and free-form
// objects move into the record, and each item of a list is let go once read,
// so that a large list never stands twice in memory. Whatever a reader
// allocates is charged to the budget of its Tag.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vane/base/error.h"
#include "vane/json/wire.h"

namespace ruvo::detail {

// Selects the reader of a record type: Read(value, Tag<T>{budget}).
template <class T>
struct Tag {
  vane::json::MemoryBudget& budget;
};

// Stores a successfully read value in its field, or passes the error on.
template <class T>
vane::Status Store(T& field, vane::Result<T> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  field = std::move(*value);
  return {};
}

template <class J>
vane::Status AssignText(std::string& field, J& v, std::string_view key) {
  return Store(field, vane::json::ReadText(v, key));
}

template <class J>
vane::Status AssignInt(int64_t& field, const J& v, std::string_view key) {
  return Store(field, vane::json::ReadInt(v, key));
}

template <class J>
vane::Status AssignBool(bool& field, const J& v, std::string_view key) {
  return Store(field, vane::json::ReadBool(v, key));
}

template <class J>
vane::Status AssignFree(vane::json::Value& field, J& v, std::string_view key, vane::json::MemoryBudget& budget) {
  return Store(field, vane::json::ReadFreeObject(v, key, budget));
}

// A free-form member that is written only when it holds something: an empty
// object reads as absent, so that what was written reads back as the same record.
template <class J>
vane::Status AssignFreeOmitEmpty(vane::json::Value& field, J& v, std::string_view key,
                                 vane::json::MemoryBudget& budget) {
  if (auto status = AssignFree(field, v, key, budget); !status) return status;
  if (field.empty()) field = nullptr;
  return {};
}

template <class T, class J>
vane::Status AssignRecord(T& field, J& v, std::string_view key, vane::json::MemoryBudget& budget) {
  auto record = Read(v, Tag<T>{budget});
  if (!record) return std::unexpected(vane::Error::Wrap(key, std::move(record.error())));
  field = std::move(*record);
  return {};
}

template <class T, class J>
vane::Status AssignRecord(std::optional<T>& field, J& v, std::string_view key, vane::json::MemoryBudget& budget) {
  T record;
  if (auto status = AssignRecord(record, v, key, budget); !status) return status;
  field = std::move(record);
  return {};
}

// The list grows as its items are read (and let go of), doubling up to their
// number, so that the records never need room the tree does not free.
template <class T, class J>
vane::Status AssignList(std::vector<T>& field, J& v, std::string_view key, vane::json::MemoryBudget& budget) {
  if (!v.is_array()) return std::unexpected(vane::json::KindError(key, "array", v.type_name()));
  std::vector<T> list;
  for (auto& item : v) {
    if (list.size() == list.capacity()) {
      const size_t old = list.capacity();
      const size_t grown = std::min(v.size(), old == 0 ? size_t{1} : 2 * old);
      if (!budget.Charge(vane::json::HeapBytes(grown * sizeof(T)))) {
        return std::unexpected(vane::Error::Wrap(key, budget.Exceeded()));
      }
      list.reserve(grown);
      budget.Release(vane::json::HeapBytes(old * sizeof(T)));
    }
    auto record = Read(item, Tag<T>{budget});
    if (!record) return std::unexpected(vane::Error::Wrap(key, std::move(record.error())));
    list.push_back(std::move(*record));
    if constexpr (!std::is_const_v<J>) {
      budget.Release(vane::json::TreeBytes(item));
      vane::json::Release(item);
    }
  }
  field = std::move(list);
  return {};
}

// Reads a record from JSON text, within a budget of vane::json::MemoryLimit(its size)
// for the tree and the record together.
template <class T>
vane::Result<T> ParseText(std::string_view json) {
  vane::json::MemoryBudget budget(vane::json::MemoryLimit(json.size()));
  VANE_TRY(auto doc, vane::json::Parse(json, budget));
  auto record = Read(doc, Tag<T>{budget});
  vane::json::Release(doc);
  return record;
}

// Reads a record from a tree: a const one within a budget of as much again as
// the tree and vane::json::kMemoryAllowance; one the caller is done with (and which
// is taken apart) so that the tree and the record together stay within that.
template <class T, class J>
vane::Result<T> ReadTree(J& value) {
  const size_t tree = vane::json::TreeBytes(value);
  vane::json::MemoryBudget budget(tree + vane::json::kMemoryAllowance);
  if constexpr (!std::is_const_v<J>) (void)budget.Charge(tree);
  return Read(value, Tag<T>{budget});
}

}  // namespace ruvo::detail
