// Typed-data records passed from a payment scheme to a signer, the signer
// interface, and the payload records of the exact scheme with their wire objects.
#pragma once

#include <string>
#include <string_view>

#include "ruvo/mechanisms/evm/utils.h"
#include "vane/base/context.h"
#include "vane/base/error.h"
#include "vane/eip712/typed_data.h"
#include "vane/json/value.h"

namespace ruvo::evm {

// One member of an EIP-712 struct type: Name and Type.
using TypedDataField = vane::eip712::Field;
// The EIP-712 domain; an empty text or an absent chain id means "no such member".
using TypedDataDomain = vane::eip712::Domain;
// Type map: struct-type name to its members in order, "EIP712Domain" included.
using TypedDataTypes = vane::eip712::Types;
// Message: member name to value (text, mpz_class, Bytes, bool or a nested map).
using TypedDataMessage = vane::eip712::Struct;
using TypedDataValue = vane::eip712::Value;

// How the paying account is known to a payment scheme and how it signs.
// Implementations must allow concurrent calls.
class ClientEvmSigner {
 public:
  virtual ~ClientEvmSigner() = default;
  // The paying account's address: "0x" and 40 hex digits.
  virtual std::string Address() const = 0;
  // The signature over the EIP-712 digest of this typed data (65 bytes r, s, v
  // for the private-key signer). The arguments are only read, never kept.
  virtual vane::Result<Bytes> SignTypedData(const vane::Context& ctx, const TypedDataDomain& domain,
                                            const TypedDataTypes& types, std::string_view primaryType,
                                            const TypedDataMessage& message) const = 0;
};

// The exact scheme's EIP-3009 transfer authorization; every field is text.
struct ExactEIP3009Authorization {
  std::string From;         // "from"
  std::string To;           // "to"
  std::string Value;        // "value": decimal
  std::string ValidAfter;   // "validAfter": Unix seconds, decimal
  std::string ValidBefore;  // "validBefore": Unix seconds, decimal
  std::string Nonce;        // "nonce": "0x" and 64 hex digits
  bool operator==(const ExactEIP3009Authorization&) const = default;
};

struct ExactEIP3009Payload {
  std::string Signature;  // "signature": "0x" and hex; omitted when empty
  ExactEIP3009Authorization Authorization;

  // {"authorization": {six texts}, "signature": ...}; the rvalue form moves the texts in.
  vane::json::Value ToMap() const&;
  vane::json::Value ToMap() &&;
};

// The Permit2 records; every leaf is text.
struct Permit2TokenPermissions {
  std::string Token;   // "token"
  std::string Amount;  // "amount": as received in the requirement
  bool operator==(const Permit2TokenPermissions&) const = default;
};

struct Permit2Witness {
  std::string To;          // "to"
  std::string ValidAfter;  // "validAfter"
  std::string Extra;       // "extra": "0x" and hex
  bool operator==(const Permit2Witness&) const = default;
};

struct Permit2Authorization {
  std::string From;                   // "from"
  Permit2TokenPermissions Permitted;  // "permitted"
  std::string Spender;                // "spender"
  std::string Nonce;                  // "nonce": decimal
  std::string Deadline;               // "deadline": Unix seconds, decimal
  Permit2Witness Witness;             // "witness"
  bool operator==(const Permit2Authorization&) const = default;
};

struct ExactPermit2Payload {
  std::string Signature;  // "signature", always present
  Permit2Authorization Authorization;

  // {"signature": ..., "permit2Authorization": {from, permitted{token, amount},
  // spender, nonce, deadline, witness{to, validAfter, extra}}}; the rvalue form
  // moves the texts in.
  vane::json::Value ToMap() const&;
  vane::json::Value ToMap() &&;
};

// A new type map for PermitWitnessTransferFrom: "EIP712Domain" (name, chainId,
// verifyingContract) and the three Permit2 struct types.
TypedDataTypes GetPermit2EIP712Types();

}  // namespace ruvo::evm
