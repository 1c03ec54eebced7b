#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The Bech32 (BIP-173) and Bech32m (BIP-350) string format: a human-readable part, the
// separator "1", and 5-bit values with a 6-value checksum. Nothing here throws on bad input.
namespace bech32 {

enum class Encoding {
    INVALID = 0,
    BECH32 = 1, // checksum constant 1
    BECH32M = 2, // checksum constant 0x2BC830A3
};

struct DecodeResult {
    Encoding encoding = Encoding::INVALID;
    std::string hrp; // lower case
    std::vector<std::uint8_t> data; // 5-bit values, checksum removed
};

// `hrp` in lower case; `values` are 5-bit groups, one per byte.
std::string encode(const std::string& hrp, const std::vector<std::uint8_t>& values, Encoding encoding);

// A failed decode has encoding INVALID, an empty hrp and no data.
DecodeResult decode(const std::string& text);

} // namespace bech32
