// What the signer tests share: known keys, and recovering the signing address with libsecp256k1.
#pragma once

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "ruvo/mechanisms/evm/constants.h"
#include "ruvo/signers/evm/client.h"
#include "vane/eip712/keccak.h"

namespace ruvo::evm {
namespace {

// keccak256("cow"): the key of the EIP-712 "Mail" example.
constexpr std::string_view kCowKey = "c85ef7d79691fe79573b1a7064c19c1a9819ebdbd1faaab1a8ec92344438aaf4";
// Hardhat's first test account, also used by the Node judge.
constexpr std::string_view kJudgeKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
// Used by the key tests as the smallest rejected value at the top of the range; its last hex digit
// is 1, so ending it in 0 gives the largest accepted key.
constexpr std::string_view kGroupOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// Records a non-fatal failure carrying the error text when `key` is rejected; the tests call it
// only with kCowKey or kJudgeKey.
inline std::shared_ptr<ClientEvmSigner> signerFor(std::string_view key) {
  auto signer = NewClientSignerFromPrivateKey(key);
  EXPECT_TRUE(signer) << signer.error().Text();
  return *signer;
}

// Mail nests Person twice and there is no EIP712Domain entry, so signing with these types relies
// on the signer's default domain list.
const TypedDataTypes kMailTypes = {
    {"Person", {{"name", "string"}, {"wallet", "address"}}},
    {"Mail", {{"from", "Person"}, {"to", "Person"}, {"contents", "string"}}},
};
const TypedDataDomain kMailDomain{"Ether Mail", "1", mpz_class(1), "0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC"};
const TypedDataMessage kMail = {
    {"from", TypedDataMessage{{"name", "Cow"}, {"wallet", "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826"}}},
    {"to", TypedDataMessage{{"name", "Bob"}, {"wallet", "0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB"}}},
    {"contents", "Hello, Bob!"},
};

// The address that signed `digest`, recovered with libsecp256k1.
inline std::string recoverAddress(const vane::eip712::Hash& digest, const Bytes& signature) {
  // Takes 65 bytes of r, s and then v; v of 27 or 28 becomes recovery id 0 or 1. A v below 27 is
  // turned away before the subtraction, so no negative id reaches the parser. Failures return
  // text, so a failed EXPECT_EQ shows why.
  const secp256k1_context* ctx = secp256k1_context_static;
  secp256k1_ecdsa_recoverable_signature sig;
  if (signature.size() != 65 || signature[64] < 27 ||
      !secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &sig, signature.data(), signature[64] - 27)) {
    return "unparsable signature";
  }
  secp256k1_pubkey pub;
  if (!secp256k1_ecdsa_recover(ctx, &pub, &sig, digest.data())) return "unrecoverable signature";
  uint8_t point[65];
  size_t size = sizeof point;
  // The uncompressed form is one prefix byte followed by the 64 bytes of X and Y. The address is
  // the last 20 bytes of their Keccak-256, checksummed so it compares equal to Address().
  secp256k1_ec_pubkey_serialize(ctx, point, &size, &pub, SECP256K1_EC_UNCOMPRESSED);
  vane::eip712::Hash h = vane::eip712::Keccak256(std::span<const uint8_t>(point + 1, 64));
  std::array<uint8_t, 20> address;
  std::copy(h.end() - 20, h.end(), address.begin());
  return ChecksumAddress(address);
}

}  // namespace
}  // namespace ruvo::evm
