/*
 * Computes EIP-712 hashes from a type map and nested member values. The public entry points look
 * up the type, then hashStruct puts the TypeHash in front of the words that encodeData writes. For
 * a member of struct type, encodeValue calls back into hashStruct. EncodeType writes the primary
 * type's signature followed by those of the struct types it references, which collectReferences
 * gathers in name order. TypeHash and DomainSeparator each keep a small per-thread ring of recent
 * results that is overwritten in turn. The hashing functions here do not call Validate.
 */
#include "vane/eip712/typed_data.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

#include "vane/base/hex.h"

namespace vane::eip712 {
namespace {

// The atomic member kinds: kBytes is the dynamic "bytes" and kFixedBytes is bytesN.
enum class Kind { kAddress, kBool, kString, kBytes, kFixedBytes, kUint, kInt };

struct Atomic {
  Kind kind;
  unsigned size = 0;  // bytes of bytesN, bits of uintN / intN
};

// The decimal suffix of "bytesN", "uintN", "intN": digits without a leading zero.
std::optional<unsigned> typeSize(std::string_view digits) {
  unsigned n = 0;
  // A leading zero is refused, so "uint08" and "bytes0" are unknown types rather than uint8 or a
  // zero-length bytesN.
  if (digits.empty() || digits[0] == '0') return std::nullopt;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // from_chars fails on a number too large for unsigned, and the end check refuses trailing text,
  // so "uint8x" and "int8[]" are unknown.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

std::optional<Atomic> parseAtomic(std::string_view t) {
  // Exact names are tested before the prefixes, so plain "bytes" is the dynamic kind and only
  // "bytes" followed by digits is kFixedBytes.
  if (t == "address") return Atomic{Kind::kAddress};
  if (t == "bool") return Atomic{Kind::kBool};
  if (t == "string") return Atomic{Kind::kString};
  if (t == "bytes") return Atomic{Kind::kBytes};
  auto sized = [&](std::string_view prefix, Kind kind) -> std::optional<Atomic> {
    auto n = typeSize(t.substr(prefix.size()));
    if (!n) return std::nullopt;
    // bytesN needs N of at most 32, with 0 already excluded. uintN and intN need a multiple of 8
    // up to 256, so "uint12" and "int264" fail while "int256" passes.
    bool ok = kind == Kind::kFixedBytes ? *n <= 32 : (*n % 8 == 0 && *n <= 256);
    return ok ? std::optional(Atomic{kind, *n}) : std::nullopt;
  };
  if (t.starts_with("bytes")) return sized("bytes", Kind::kFixedBytes);
  if (t.starts_with("uint")) return sized("uint", Kind::kUint);
  if (t.starts_with("int")) return sized("int", Kind::kInt);
  return std::nullopt;
}

// Writes a non-negative integer below 2^256 big-endian into the word.
void putInteger(const mpz_class& v, uint8_t* word) {
  // Uses the bit length to right-align the value in the word. For example, 256 has 9 bits, which
  // gives 2 bytes written to word[30] and word[31].
  size_t bytes = (mpz_sizeinbase(v.get_mpz_t(), 2) + 7) / 8;
  // Zero writes nothing and leaves the word as the caller zeroed it.
  if (mpz_sgn(v.get_mpz_t()) != 0) mpz_export(word + 32 - bytes, nullptr, 1, 1, 1, 0, v.get_mpz_t());
}

// Builds texts such as "Mail.to: missing".
vane::Error fault(std::string_view type, std::string_view member, std::string_view what) {
  std::string text;
  text.append(type).append(".").append(member).append(": ").append(what);
  return vane::Error(std::move(text));
}

// Declared ahead because encodeValue and hashStruct call each other for nested struct members.
vane::Result<Hash> hashStruct(const Types& types, std::string_view type, const Struct& data);

// Writes the 32-byte encoding of one member value into `word` (zeroed by the caller).
vane::Status encodeValue(const Types& types, std::string_view type, const Field& field, const Value& value,
                         uint8_t* word) {
  // Builds a text such as "Mail.to: expected an object for Person".
  auto wrongForm = [&](std::string_view expected) {
    std::string what = "expected ";
    what.append(expected).append(" for ").append(field.Type);
    return std::unexpected(fault(type, field.Name, what));
  };

  // Map types are checked before atomic names, so a map type named like an atomic one, such as
  // "bool", is encoded as a struct.
  if (types.contains(field.Type)) {
    auto* nested = std::get_if<Struct>(&value);
    if (nested == nullptr) return wrongForm("an object");
    // A struct member is encoded as the hashStruct of its value.
    VANE_TRY(const Hash h, hashStruct(types, field.Type, *nested));
    std::copy(h.begin(), h.end(), word);
    return {};
  }
  auto atomic = parseAtomic(field.Type);
  if (!atomic) return std::unexpected(fault(type, field.Name, "unknown type " + field.Type));

  switch (atomic->kind) {
    case Kind::kAddress: {
      auto* text = std::get_if<std::string>(&value);
      if (text == nullptr) return wrongForm("text");
      std::string_view digits = *text;
      if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
      // The length is checked before decoding. The 20 address bytes go to word[12..31], and the
      // first 12 bytes stay zero.
      if (digits.size() != 40 || !vane::hex::Decode(digits, std::span(word + 12, 20))) {
        return std::unexpected(fault(type, field.Name, "address is not 40 hex digits"));
      }
      return {};
    }
    case Kind::kBool: {
      auto* flag = std::get_if<bool>(&value);
      if (flag == nullptr) return wrongForm("a boolean");
      // A bool becomes 0 or 1 in the last byte.
      word[31] = *flag ? 1 : 0;
      return {};
    }
    case Kind::kString: {
      auto* text = std::get_if<std::string>(&value);
      if (text == nullptr) return wrongForm("text");
      // Dynamic values, both string and bytes, are encoded as the Keccak-256 of their content.
      Hash h = Keccak256(std::string_view(*text));
      std::copy(h.begin(), h.end(), word);
      return {};
    }
    case Kind::kBytes: {
      auto* bytes = std::get_if<Bytes>(&value);
      if (bytes == nullptr) return wrongForm("bytes");
      Hash h = Keccak256(std::span<const uint8_t>(*bytes));
      std::copy(h.begin(), h.end(), word);
      return {};
    }
    case Kind::kFixedBytes: {
      auto* bytes = std::get_if<Bytes>(&value);
      if (bytes == nullptr) return wrongForm("bytes");
      // The length must match N exactly. The bytes are left-aligned and the rest of the word stays
      // zero, so bytes4 {de ad be ef} fills word[0..3].
      if (bytes->size() != atomic->size) {
        return std::unexpected(
            fault(type, field.Name,
                  "expected exactly " + std::to_string(atomic->size) + " bytes, got " + std::to_string(bytes->size())));
      }
      std::copy(bytes->begin(), bytes->end(), word);
      return {};
    }
    case Kind::kUint: {
      auto* v = std::get_if<mpz_class>(&value);
      if (v == nullptr) return wrongForm("an integer");
      // uintN accepts values from 0 up to a bit length of N, so uint8 takes 255 (8 bits) and
      // refuses 256 (9 bits).
      if (mpz_sgn(v->get_mpz_t()) < 0 || mpz_sizeinbase(v->get_mpz_t(), 2) > atomic->size) {
        return std::unexpected(fault(type, field.Name, "integer out of range for " + field.Type));
      }
      putInteger(*v, word);
      return {};
    }
    case Kind::kInt: {
      auto* v = std::get_if<mpz_class>(&value);
      if (v == nullptr) return wrongForm("an integer");
      // With half = 2^(N-1), intN spans -half to half-1, so int8 accepts -128 through 127.
      mpz_class half = mpz_class(1) << (atomic->size - 1);
      if (*v >= half || *v < -half) {
        return std::unexpected(fault(type, field.Name, "integer out of range for " + field.Type));
      }
      if (mpz_sgn(v->get_mpz_t()) >= 0) {
        putInteger(*v, word);
      } else {
        // Adding 2^256 sign-extends across the whole word whatever N is. For example, -1 becomes
        // 2^256-1, which is 32 bytes of 0xff.
        putInteger(*v + (mpz_class(1) << 256), word);  // two's complement
      }
      return {};
    }
  }
  return {};
}

// Checks `data` against the members of `type` and writes one word per member
// into `words`, which must have room for 32 bytes per member, zeroed.
vane::Status encodeData(const Types& types, std::string_view type, const std::vector<Field>& fields, const Struct& data,
                        uint8_t* words) {
  // When member names are distinct, the loop below requires every member, so having no more
  // entries than members leaves no room for an undeclared entry. Only a larger count needs the
  // per-entry search.
  if (data.size() > fields.size()) {
    for (const auto& [name, value] : data) {
      bool declared = std::any_of(fields.begin(), fields.end(), [&](const Field& f) { return f.Name == name; });
      if (!declared) return std::unexpected(fault(type, name, "not a member of the type"));
    }
    return vane::Fail(std::string(type) + ": more entries than members");
  }
  for (const Field& field : fields) {
    auto value = data.find(field.Name);
    if (value == data.end()) return std::unexpected(fault(type, field.Name, "missing"));
    // Stops at the first failing member, and the words written before it stay in the buffer.
    if (auto ok = encodeValue(types, type, field, value->second, words); !ok) return ok;
    words += 32;
  }
  return {};
}

vane::Result<Hash> hashStruct(const Types& types, std::string_view type, const Struct& data) {
  auto entry = types.find(type);
  if (entry == types.end()) return vane::Fail("unknown type " + std::string(type));
  const std::vector<Field>& fields = entry->second;
  // TypeHash runs before the data is checked. Member types missing from the map are skipped there
  // and fail later in encodeValue.
  VANE_TRY(const Hash typeHash, TypeHash(types, type));
  // typeHash followed by one word per member; on the stack for the usual small types.
  const size_t size = 32 * (fields.size() + 1);
  // Holds the typeHash plus up to 15 members. Both buffers start zeroed, as encodeValue expects:
  // small through value-initialisation and large through resize.
  std::array<uint8_t, 32 * 16> small{};
  Bytes large;
  uint8_t* buffer = small.data();
  if (size > small.size()) {
    large.resize(size);
    buffer = large.data();
  }
  std::copy(typeHash.begin(), typeHash.end(), buffer);
  VANE_RETURN_IF_ERROR(encodeData(types, type, fields, data, buffer + 32));
  // Hashes only the `size` bytes that are in use, not the whole stack array.
  return Keccak256(std::span<const uint8_t>(buffer, size));
}

// Adds every struct type that `fields` reference, directly or not, to `seen` (kept sorted).
void collectReferences(const Types& types, const std::vector<Field>& fields, std::vector<std::string_view>& seen) {
  for (const Field& field : fields) {
    auto entry = types.find(field.Type);
    // Atomic and unknown types are not references.
    if (entry == types.end()) continue;
    auto at = std::lower_bound(seen.begin(), seen.end(), std::string_view(entry->first));
    // A binary search keeps `seen` sorted and free of duplicates. Recursing only on a first
    // sighting stops cycles such as A to B to A.
    if (at != seen.end() && *at == entry->first) continue;
    // Stores views of the map's own keys, which stay valid while the map is unchanged.
    seen.insert(at, entry->first);
    collectReferences(types, entry->second, seen);
  }
}

// Writes, for example, "Mail(Person from,Person to,string contents)".
void appendTypeEncoding(std::string& out, std::string_view name, const std::vector<Field>& fields) {
  out.append(name).push_back('(');
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(fields[i].Type).append(" ").append(fields[i].Name);
  }
  out.push_back(')');
}

}  // namespace

// Any mismatch between the set members and the EIP712Domain list fails later in encodeData, either
// as a missing member or as an undeclared entry.
Struct DomainStruct(const Domain& domain) {
  Struct out;
  if (domain.ChainID) out.emplace("chainId", *domain.ChainID);
  if (!domain.Name.empty()) out.emplace("name", domain.Name);
  if (!domain.Version.empty()) out.emplace("version", domain.Version);
  if (!domain.VerifyingContract.empty()) out.emplace("verifyingContract", domain.VerifyingContract);
  return out;
}

vane::Status Validate(const Types& types, const Domain& domain) {
  for (const auto& [name, fields] : types) {
    if (name.empty()) return vane::Fail("type map has a type with an empty name");
    for (size_t i = 0; i < fields.size(); ++i) {
      const Field& field = fields[i];
      if (field.Name.empty())
        return vane::Fail("type " + name + ": member " + std::to_string(i) + " has an empty name");
      if (field.Type.empty()) return std::unexpected(fault(name, field.Name, "empty type"));
      // Checks only a member of the holding type itself, not a reference through another type.
      if (field.Type == name) return std::unexpected(fault(name, field.Name, "refers to its own type"));
      // Each member type must be a map type or parse as an atomic one.
      if (!types.contains(field.Type) && !parseAtomic(field.Type)) {
        return std::unexpected(fault(name, field.Name, "unknown type " + field.Type));
      }
    }
  }
  // A domain with no member set at all is refused.
  if (!domain.ChainID && domain.Name.empty() && domain.Version.empty() && domain.VerifyingContract.empty()) {
    return vane::Fail("domain has no member set");
  }
  return {};
}

vane::Result<std::string> EncodeType(const Types& types, std::string_view type) {
  auto primary = types.find(type);
  if (primary == types.end()) return vane::Fail("unknown type " + std::string(type));
  std::vector<std::string_view> references;
  collectReferences(types, primary->second, references);
  std::string out;
  out.reserve(256);
  appendTypeEncoding(out, primary->first, primary->second);
  for (std::string_view name : references) {
    // A referenced type can refer back to the primary type, which has already been written first.
    // The lookup cannot miss because every name in references comes from the map.
    if (name != primary->first) appendTypeEncoding(out, name, types.find(name)->second);
  }
  return out;
}

vane::Result<Hash> TypeHash(const Types& types, std::string_view type) {
  VANE_TRY(std::string encoding, EncodeType(types, type));
  // The hash of a type's encoding never changes, and signers see the same few
  // types again and again: each thread remembers the last ones it hashed,
  // keyed by the whole encoding, so a different type can never be mistaken.
  struct Remembered {
    std::string encoding;
    Hash hash;
  };
  constexpr size_t kRemembered = 8;
  thread_local std::array<Remembered, kRemembered> remembered;
  thread_local size_t next = 0;
  // Empty slots hold an empty encoding, which never matches because any encoding contains at least
  // "()".
  for (const Remembered& r : remembered) {
    if (r.encoding == encoding) return r.hash;
  }
  Hash hash = Keccak256(std::string_view(encoding));
  // Overwrites slots in turn, so the ninth distinct type replaces the first one stored.
  remembered[next] = {std::move(encoding), hash};
  next = (next + 1) % kRemembered;
  return hash;
}

vane::Result<Bytes> EncodeData(const Types& types, std::string_view type, const Struct& data) {
  auto entry = types.find(type);
  if (entry == types.end()) return vane::Fail("unknown type " + std::string(type));
  // The vector starts zero-filled, as encodeData requires.
  Bytes out(32 * entry->second.size());
  VANE_RETURN_IF_ERROR(encodeData(types, type, entry->second, data, out.data()));
  return out;
}

vane::Result<Hash> HashStruct(const Types& types, std::string_view type, const Struct& data) {
  return hashStruct(types, type, data);
}

vane::Result<Hash> DomainSeparator(const Types& types, const Domain& domain) {
  const auto entry = types.find("EIP712Domain");
  // A member of a struct type would make the hash depend on more of the map
  // than the member list: such a domain is hashed afresh every time.
  const bool remember = entry != types.end() && std::none_of(entry->second.begin(), entry->second.end(),
                                                             [&](const Field& f) { return types.contains(f.Type); });
  if (!remember) return HashStruct(types, "EIP712Domain", DomainStruct(domain));

  struct Remembered {
    std::vector<Field> fields;
    Domain domain;
    Hash hash;
  };
  constexpr size_t kRemembered = 4;
  thread_local std::array<std::optional<Remembered>, kRemembered> remembered;
  thread_local size_t next = 0;
  // Chain ids are compared only when both are present, and an absent id matches only another
  // absent id.
  const auto sameDomain = [&](const Domain& d) {
    return d.Name == domain.Name && d.Version == domain.Version && d.VerifyingContract == domain.VerifyingContract &&
           d.ChainID.has_value() == domain.ChainID.has_value() && (!d.ChainID || *d.ChainID == *domain.ChainID);
  };
  for (const auto& r : remembered) {
    // The key includes the member list, so the same domain under a different EIP712Domain list is
    // hashed anew.
    if (r && r->fields == entry->second && sameDomain(r->domain)) return r->hash;
  }
  auto hash = HashStruct(types, "EIP712Domain", DomainStruct(domain));
  // Failures are returned without being stored.
  if (!hash) return hash;
  remembered[next] = Remembered{entry->second, domain, *hash};
  next = (next + 1) % kRemembered;
  return hash;
}

Hash Digest(const Hash& domainSeparator, const Hash& messageHash) {
  // Holds the 2 prefix bytes, then the domain separator at offset 2, then the message hash at
  // offset 34, for 66 bytes in total.
  uint8_t buffer[66];
  buffer[0] = 0x19;
  buffer[1] = 0x01;
  std::copy(domainSeparator.begin(), domainSeparator.end(), buffer + 2);
  std::copy(messageHash.begin(), messageHash.end(), buffer + 34);
  return Keccak256(std::span<const uint8_t>(buffer));
}

}  // namespace vane::eip712
