#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Bech32 (BIP 173) for version-0 witness addresses, the only witness outputs this layer pays to.
// Bech32m and other witness versions are deliberately not decoded.
namespace kalvren::bitcoin::bech32 {

// The address of a version-0 witness program; empty when the program is not 20 or 32 bytes.
std::string EncodeWitnessV0(const std::string& prefix, const std::vector<std::uint8_t>& program);

// The program of a version-0 witness address with this human-readable prefix: a valid Bech32
// checksum, not mixed case, at most 90 characters, version 0 and a 20- or 32-byte program.
// Empty for anything else.
std::optional<std::vector<std::uint8_t>> DecodeWitnessV0(const std::string& prefix, const std::string& address);

} // namespace kalvren::bitcoin::bech32
