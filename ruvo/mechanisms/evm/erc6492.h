// ERC-6492: the magic suffix that marks a signature of a not yet deployed contract wallet.
#pragma once

#include <array>
#include <cstdint>

namespace ruvo::evm {

// 0x6492 sixteen times (32 bytes).
extern const std::array<uint8_t, 32> erc6492MagicBytes;

}  // namespace ruvo::evm
