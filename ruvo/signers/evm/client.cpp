#include "ruvo/signers/evm/client.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <string.h>

#include <algorithm>

#include "ruvo/mechanisms/evm/constants.h"
#include "ruvo/mechanisms/evm/utils.h"
#include "vane/base/hex.h"
#include "vane/eip712/keccak.h"

namespace ruvo::evm {
namespace {

// One signing context for the process, randomized once against side channels.
// Signing only reads it, so concurrent calls are safe.
const secp256k1_context* context() {
  static const secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    std::array<uint8_t, 32> seed;
    if (ReadSecureRandom(seed)) {
      // Blinding only hardens against side channels: without it signing is still correct.
      [[maybe_unused]] int randomized = secp256k1_context_randomize(c, seed.data());
    }
    explicit_bzero(seed.data(), seed.size());
    return c;
  }();
  return ctx;
}

// Parses the key text into `key`. The errors name the fault, never the text.
vane::Status parseKey(std::string_view hex, std::array<uint8_t, 32>& key) {
  if (!vane::hex::AllDigits(hex)) return vane::Fail("key is not hexadecimal text");
  if (hex.size() % 2 != 0) return vane::Fail("key has an odd number of hex digits");
  if (hex.size() != 64) return vane::Fail("key must be 32 bytes (64 hex digits)");
  vane::hex::Decode(hex, key);  // every digit is checked above
  if (std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0; })) return vane::Fail("key is zero");
  if (!secp256k1_ec_seckey_verify(context(), key.data()))
    return vane::Fail("key is not below the secp256k1 group order");
  return {};
}

}  // namespace

ClientSigner::ClientSigner(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 20>& addr)
    : privateKey(key), addressText(ChecksumAddress(addr)) {}

ClientSigner::~ClientSigner() { explicit_bzero(privateKey.data(), privateKey.size()); }

vane::Result<std::shared_ptr<ClientEvmSigner>> NewClientSignerFromPrivateKey(std::string_view privateKeyHex) {
  if (privateKeyHex.starts_with("0x")) privateKeyHex.remove_prefix(2);
  std::array<uint8_t, 32> key{};
  struct Wipe {
    std::array<uint8_t, 32>& bytes;
    ~Wipe() { explicit_bzero(bytes.data(), bytes.size()); }
  } wipe{key};
  if (auto ok = parseKey(privateKeyHex, key); !ok) return vane::Wrap("invalid private key", ok.error());

  secp256k1_pubkey pub;
  if (!secp256k1_ec_pubkey_create(context(), &pub, key.data())) {
    return vane::Wrap("invalid private key", vane::Error("cannot derive the public key"));
  }
  std::array<uint8_t, 65> point;
  size_t size = point.size();
  secp256k1_ec_pubkey_serialize(context(), point.data(), &size, &pub, SECP256K1_EC_UNCOMPRESSED);
  // The account is the last 20 bytes of Keccak-256(X ‖ Y).
  vane::eip712::Hash hash = vane::eip712::Keccak256(std::span<const uint8_t>(point).subspan(1));
  std::array<uint8_t, 20> address;
  std::copy(hash.end() - 20, hash.end(), address.begin());
  return std::shared_ptr<ClientEvmSigner>(new ClientSigner(key, address));
}

std::string ClientSigner::Address() const { return addressText; }

vane::Result<Bytes> ClientSigner::SignTypedData(const vane::Context& /*ctx*/, const TypedDataDomain& domain,
                                                const TypedDataTypes& types, std::string_view primaryType,
                                                const TypedDataMessage& message) const {
  // The caller's map is only read; the default domain list goes into a copy.
  const TypedDataTypes* all = &types;
  TypedDataTypes withDefault;
  if (!types.contains("EIP712Domain")) {
    withDefault = types;
    withDefault.emplace("EIP712Domain", EIP3009DomainTypes);
    all = &withDefault;
  }

  // The message first, so faults in both are reported for the message.
  if (auto ok = vane::eip712::Validate(*all, domain); !ok) return vane::Wrap("failed to hash struct", ok.error());
  auto dataHash = vane::eip712::HashStruct(*all, primaryType, message);
  if (!dataHash) return vane::Wrap("failed to hash struct", dataHash.error());
  auto domainSeparator = vane::eip712::DomainSeparator(*all, domain);
  if (!domainSeparator) return vane::Wrap("failed to hash domain", domainSeparator.error());
  vane::eip712::Hash digest = vane::eip712::Digest(*domainSeparator, *dataHash);

  secp256k1_ecdsa_recoverable_signature signature;
  if (!secp256k1_ecdsa_sign_recoverable(context(), &signature, digest.data(), privateKey.data(),
                                        secp256k1_nonce_function_rfc6979, nullptr)) {
    return vane::Wrap("failed to sign", vane::Error("secp256k1 signing failed"));
  }
  Bytes out(65);
  int recoveryId = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), out.data(), &recoveryId, &signature);
  out[64] = static_cast<uint8_t>(recoveryId + 27);
  return out;
}

}  // namespace ruvo::evm
