// Internal: the pieces from which the record readers and writers are made.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/wire.h"

namespace ruvo::detail {

// Selects the reader of a record type: Read(value, Tag<T>{}).
template <class T>
struct Tag {};

// Stores a successfully read value in its field, or passes the error on.
template <class T>
vane::Status Store(T& field, vane::Result<T> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  field = std::move(*value);
  return {};
}

template <class J>
vane::Status AssignText(std::string& field, const J& v, std::string_view key) {
  return Store(field, wire::ReadText(v, key));
}

template <class J>
vane::Status AssignInt(int64_t& field, const J& v, std::string_view key) {
  return Store(field, wire::ReadInt(v, key));
}

template <class J>
vane::Status AssignBool(bool& field, const J& v, std::string_view key) {
  return Store(field, wire::ReadBool(v, key));
}

template <class J>
vane::Status AssignFree(wire::Value& field, const J& v, std::string_view key) {
  return Store(field, wire::ReadFreeObject(v, key));
}

// A free-form member that is written only when it holds something: an empty
// object reads as absent, so that what was written reads back as the same record.
template <class J>
vane::Status AssignFreeOmitEmpty(wire::Value& field, const J& v, std::string_view key) {
  if (auto status = AssignFree(field, v, key); !status) return status;
  if (field.empty()) field = nullptr;
  return {};
}

template <class T, class J>
vane::Status AssignRecord(T& field, const J& v, std::string_view key) {
  auto record = Read(v, Tag<T>{});
  if (!record) return std::unexpected(vane::Error::Wrap(key, std::move(record.error())));
  field = std::move(*record);
  return {};
}

template <class T, class J>
vane::Status AssignRecord(std::optional<T>& field, const J& v, std::string_view key) {
  T record;
  if (auto status = AssignRecord(record, v, key); !status) return status;
  field = std::move(record);
  return {};
}

template <class T, class J>
vane::Status AssignList(std::vector<T>& field, const J& v, std::string_view key) {
  if (!v.is_array()) return std::unexpected(wire::KindError(key, "array", v.type_name()));
  std::vector<T> list;
  list.reserve(v.size());
  for (const auto& item : v) {
    auto record = Read(item, Tag<T>{});
    if (!record) return std::unexpected(vane::Error::Wrap(key, std::move(record.error())));
    list.push_back(std::move(*record));
  }
  field = std::move(list);
  return {};
}

template <class T>
vane::Result<T> ParseText(std::string_view json) {
  auto doc = wire::Parse(json);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return Read(*doc, Tag<T>{});
}

}  // namespace ruvo::detail
