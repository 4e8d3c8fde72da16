/*
 * Hashes the bytes with Crypto++'s Keccak_256 in one update and one final step; the text overload
 * passes the characters as bytes.
 */
#include "vane/eip712/keccak.h"

#include <cryptopp/keccak.h>

namespace vane::eip712 {

Hash Keccak256(std::span<const uint8_t> data) {
  CryptoPP::Keccak_256 keccak;
  keccak.Update(data.data(), data.size());
  Hash out;
  keccak.Final(out.data());
  return out;
}

Hash Keccak256(std::string_view text) {
  return Keccak256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace vane::eip712
