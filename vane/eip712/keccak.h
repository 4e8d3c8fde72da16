// Keccak-256 as Ethereum uses it (the original Keccak padding, not FIPS 202 SHA3-256).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vane::eip712 {

using Hash = std::array<uint8_t, 32>;

// The Keccak-256 hash of `data`.
Hash Keccak256(std::span<const uint8_t> data);
// The Keccak-256 hash of the bytes of `text`.
Hash Keccak256(std::string_view text);

}  // namespace vane::eip712
