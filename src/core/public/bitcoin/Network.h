#pragma once

#include <cstdint>
#include <string>

namespace kalvren::bitcoin {

// What an address must carry to belong to a network: the Bech32 human-readable part and the
// Base58Check version bytes of key-hash and script-hash addresses.
struct Network {
    std::string bech32Prefix;
    std::uint8_t payKeyHashVersion = 0;
    std::uint8_t payScriptHashVersion = 0;

    static Network Mainnet() { return { "bc", 0x00, 0x05 }; }
    static Network Testnet() { return { "tb", 0x6f, 0xc4 }; }
};

} // namespace kalvren::bitcoin
