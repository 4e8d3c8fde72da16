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

template <class J>
vane::Status AssignText(std::string& field, const J& v, std::string_view key) {
  auto text = wire::ReadText(v, key);
  if (!text) return std::unexpected(std::move(text.error()));
  field = std::move(*text);
  return {};
}

template <class J>
vane::Status AssignInt(int64_t& field, const J& v, std::string_view key) {
  auto n = wire::ReadInt(v, key);
  if (!n) return std::unexpected(std::move(n.error()));
  field = *n;
  return {};
}

template <class J>
vane::Status AssignBool(bool& field, const J& v, std::string_view key) {
  auto b = wire::ReadBool(v, key);
  if (!b) return std::unexpected(std::move(b.error()));
  field = *b;
  return {};
}

template <class J>
vane::Status AssignFree(wire::Value& field, const J& v, std::string_view key) {
  auto object = wire::ReadFreeObject(v, key);
  if (!object) return std::unexpected(std::move(object.error()));
  field = std::move(*object);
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
