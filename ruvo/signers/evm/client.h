// The private-key signer: a secp256k1 key held in memory that signs EIP-712
// typed data with deterministic (RFC 6979) recoverable ECDSA.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ruvo/mechanisms/evm/types.h"
#include "vane/base/error.h"

namespace ruvo::evm {

class ClientSigner final : public ClientEvmSigner {
 public:
  ClientSigner(const ClientSigner&) = delete;
  ClientSigner& operator=(const ClientSigner&) = delete;
  ~ClientSigner() override;  // wipes the key

  // "0x" and the 40 hex digits of the account address in EIP-55 mixed case.
  std::string Address() const override;

  // The 65-byte signature r ‖ s ‖ v (v = 27 or 28, s in the lower half) over the
  // EIP-712 digest. Without an "EIP712Domain" entry in `types` the list name,
  // version, chainId, verifyingContract is used; the domain's set members must
  // be exactly those the list declares. Errors: "failed to hash struct: ..."
  // (the type map, an empty domain or the message), "failed to hash domain: ...",
  // "failed to sign: ...". The context is not consulted.
  vane::Result<Bytes> SignTypedData(const vane::Context& ctx, const TypedDataDomain& domain,
                                    const TypedDataTypes& types, std::string_view primaryType,
                                    const TypedDataMessage& message) const override;

 private:
  friend vane::Result<std::shared_ptr<ClientEvmSigner>> NewClientSignerFromPrivateKey(std::string_view);
  ClientSigner(const std::array<uint8_t, 32>& privateKey, const std::array<uint8_t, 20>& address);

  std::array<uint8_t, 32> privateKey;  // the secret scalar, big-endian; never leaves this object
  std::string addressText;             // EIP-55 text of the account address, made once
};

// A signer for the key given as 64 hex digits (either case), optionally after
// one lower-case "0x". Fails with "invalid private key: <cause>" when the text
// is not that or the value is zero or not below the group order. No error text
// contains any part of the key.
vane::Result<std::shared_ptr<ClientEvmSigner>> NewClientSignerFromPrivateKey(std::string_view privateKeyHex);

}  // namespace ruvo::evm
