// Small helpers of the EVM payment paths: nonces, address forms, hex text,
// decimal integers, the clock and validity windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gmpxx.h>

#include "vane/base/error.h"

namespace ruvo::evm {

using Bytes = std::vector<uint8_t>;

// Reads a decimal integer: the whole text is an optional single "+" or "-"
// followed by one or more digits 0-9 (leading zeros allowed), nothing else.
// No size limit. nullopt for any other text.
std::optional<mpz_class> ParseDecimalInteger(std::string_view text);

// Fills `out` from the operating system's secure random source (getrandom).
// Fails with the system's error text.
vane::Status ReadSecureRandom(std::span<uint8_t> out);

// The wall clock in whole Unix seconds, the fraction dropped.
int64_t UnixNow();

// An EIP-3009 nonce: "0x" and the 64 lower-case hex digits of 32 random bytes.
// Fails with "failed to generate nonce: <cause>" when the random source fails.
vane::Result<std::string> CreateNonce();
// A Permit2 nonce: the decimal text (no sign, no leading zeros) of 32 random
// bytes read as an unsigned big-endian integer. Fails as CreateNonce does.
vane::Result<std::string> CreatePermit2Nonce();

// The address in lower case with exactly one "0x" in front (a leading
// "0x"/"0X" is replaced). Validates nothing.
std::string NormalizeAddress(std::string_view address);
// True for exactly 40 hex digits of any case, after an optional lower-case "0x".
bool IsValidAddress(std::string_view address);

// Decodes hex text (an optional lower-case "0x" first; digits of either case).
// Fails on the first character that is not a hex digit, naming it, else on an
// odd number of digits.
vane::Result<Bytes> HexToBytes(std::string_view hexStr);
// "0x" followed by two lower-case hex digits per byte.
std::string BytesToHex(std::span<const uint8_t> data);

// The EIP-55 text of a 20-byte address: "0x" and 40 hex digits, each letter
// upper case where the matching digit of Keccak-256(lower-case hex) is 8 or more.
std::string ChecksumAddress(std::span<const uint8_t, 20> address);

struct ValidityWindow {
  mpz_class ValidAfter;   // now - 30
  mpz_class ValidBefore;  // now + duration in whole seconds (truncated toward zero)
};
// A validity window from one clock reading. The duration is not checked.
ValidityWindow CreateValidityWindow(std::chrono::nanoseconds duration);

}  // namespace ruvo::evm
