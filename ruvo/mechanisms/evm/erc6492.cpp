/*
 * Decodes the 64-digit hex text once at static initialization and copies its first 32 bytes into
 * the array the header exposes.
 */
#include "ruvo/mechanisms/evm/erc6492.h"

#include <algorithm>

#include "ruvo/mechanisms/evm/utils.h"

namespace ruvo::evm {

const std::array<uint8_t, 32> erc6492MagicBytes = [] {
  std::array<uint8_t, 32> out{};
  auto bytes = HexToBytes("6492649264926492649264926492649264926492649264926492649264926492");
  std::copy_n(bytes->begin(), out.size(), out.begin());
  return out;
}();

}  // namespace ruvo::evm
