#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvren::crypto {

// Two hex digits per byte, high nibble first; lower case unless `uppercase`.
std::string EncodeHex(const std::vector<std::uint8_t>& bytes, bool uppercase = false);

// The bytes a hex text stands for; an odd-length text's first digit is a byte of its own.
// Throws std::invalid_argument("Invalid hex character") on any other character.
std::vector<std::uint8_t> DecodeHex(const std::string& text);

// Decodes a hex text into `out`, putting a "0" in front of an odd-length text. A text with a
// character that is not a hex digit leaves `out` empty.
void HexToBytes(std::vector<std::uint8_t>& out, std::string text);

} // namespace kalvren::crypto
