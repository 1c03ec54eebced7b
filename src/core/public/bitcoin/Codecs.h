#pragma once

#include "crypto/Hashes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Text forms of Bitcoin values. Plain hex encoding is crypto/Hex.h.
namespace kalvren::bitcoin {

// A transaction or block hash as explorers and Electrum write it: the internal bytes reversed,
// 64 lower-case hex digits.
std::string EncodeHash(const crypto::Hash256& hash);
// The reverse: exactly 64 hex digits of either case; empty for anything else.
std::optional<crypto::Hash256> DecodeHash(const std::string& text);

// Hex of even length in either case, nothing else (no prefix, no blanks); empty otherwise.
std::optional<std::vector<std::uint8_t>> DecodeBase16(const std::string& text);

// A decimal amount as an integer of 10^-decimals units: digits with at most one point, at least
// one digit. Strict: digits beyond `decimals` places must be zeros (no rounding), and a value
// above 2^64 - 1 is refused. No sign, blank or exponent. `decimals` is at most 18.
std::optional<std::uint64_t> DecodeBase10(const std::string& text, unsigned decimals);

} // namespace kalvren::bitcoin
