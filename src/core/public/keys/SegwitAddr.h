#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Native SegWit addresses: a witness version and program written in Bech32 (version 0) or
// Bech32m (versions 1 to 16), with every limit of BIP-173 and BIP-350.
namespace segwit_addr {

// The address, or the empty text when the version or program cannot form one.
std::string encode(const std::string& hrp, int witver, const std::vector<std::uint8_t>& witprog);

// (witness version, program) of an address with exactly the human-readable part `hrp`
// (either letter case); (-1, empty) on any failure.
std::pair<int, std::vector<std::uint8_t>> decode(const std::string& hrp, const std::string& addr);

} // namespace segwit_addr
