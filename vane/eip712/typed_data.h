// EIP-712 typed-data hashing: type encoding, typeHash, encodeData, hashStruct,
// the domain separator and the final digest, with strict checks of the types
// and values (nothing is filled in by default, nothing unexpected is ignored).
//
// Supported member types: the struct types of the type map and the atomic
// types address, bool, string, bytes, bytes1..bytes32, uint8..uint256 and
// int8..int256. Arrays are not supported.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gmpxx.h>

#include "vane/base/error.h"
#include "vane/eip712/keccak.h"

namespace vane::eip712 {

using Bytes = std::vector<uint8_t>;

// One member of a struct type: its name and its EIP-712 type.
struct Field {
  std::string Name;  // "name"
  std::string Type;  // "type"
  bool operator==(const Field&) const = default;
};

// Struct types by name; each list gives the members in encoding order. The
// entry "EIP712Domain" says which domain members are signed, in which order.
using Types = std::map<std::string, std::vector<Field>, std::less<>>;

class Value;
// A struct value: member name to value.
using Struct = std::map<std::string, Value, std::less<>>;

// A member value. Its alternative must fit the member's type:
//   address, string -> std::string   (address: 40 hex digits, optional 0x/0X, any case)
//   uintN, intN     -> mpz_class     (within the type's range)
//   bytes, bytesN   -> Bytes         (bytesN: exactly N bytes)
//   bool            -> bool
//   struct type     -> Struct
class Value : public std::variant<std::string, mpz_class, Bytes, bool, Struct> {
 public:
  using variant::variant;
};

// The EIP-712 domain. Empty texts and an absent chain id count as not set.
struct Domain {
  std::string Name;                  // "name"
  std::string Version;               // "version"
  std::optional<mpz_class> ChainID;  // "chainId"
  std::string VerifyingContract;     // "verifyingContract"
};

// The domain as a struct value with only its set members: "chainId" when
// present, "name", "version" and "verifyingContract" when not empty.
Struct DomainStruct(const Domain& domain);

// Checks the whole typed data: the type map is sound (no empty type name; no
// member with an empty name or type; no member of its own holding type; every
// member type atomic or a type of the map) and the domain has a member set.
vane::Status Validate(const Types& types, const Domain& domain);

// The encoding of `type`: "Name(type1 name1,...)" followed by the encodings of
// every struct type it references, directly or not, sorted by name. Fails when
// `type` or a referenced type is not in the map.
vane::Result<std::string> EncodeType(const Types& types, std::string_view type);
// Keccak-256 of EncodeType.
vane::Result<Hash> TypeHash(const Types& types, std::string_view type);
// encodeData: one 32-byte word per member of `type`, in list order. Fails when
// a member is missing, a value has the wrong form or is out of range, or
// `data` has more entries than `type` declares members.
vane::Result<Bytes> EncodeData(const Types& types, std::string_view type, const Struct& data);
// hashStruct: Keccak-256 of TypeHash followed by EncodeData; fails as they do.
vane::Result<Hash> HashStruct(const Types& types, std::string_view type, const Struct& data);

// hashStruct of DomainStruct(domain) as "EIP712Domain"; fails as HashStruct
// does. A signer meets the same few domains again and again: each thread
// remembers the last ones, keyed by the domain's member list and values.
vane::Result<Hash> DomainSeparator(const Types& types, const Domain& domain);

// The digest that is signed: Keccak-256 of 0x19 0x01, the domain separator
// (hashStruct of the domain as "EIP712Domain") and the message's hashStruct.
Hash Digest(const Hash& domainSeparator, const Hash& messageHash);

}  // namespace vane::eip712
