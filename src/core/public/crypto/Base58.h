#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Bitcoin's Base58 alphabet, plain and with the 4-byte double-SHA-256 checksum.
namespace kalvren::crypto {

std::string EncodeBase58(const std::vector<std::uint8_t>& data);
// Empty when the text holds a character outside the alphabet.
std::optional<std::vector<std::uint8_t>> DecodeBase58(const std::string& text);

std::string EncodeBase58Check(const std::vector<std::uint8_t>& payload);
// The payload without its checksum; empty when the text does not decode or the checksum is wrong.
std::optional<std::vector<std::uint8_t>> DecodeBase58Check(const std::string& text);

} // namespace kalvren::crypto
