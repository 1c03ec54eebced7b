#pragma once

#include <cstdint>
#include <string>

namespace kalvren::bitcoin {

// What an address must carry to belong to a network: the Bech32 human-readable part and the
// Base58Check version bytes of key-hash and script-hash addresses. The chain table holds each
// network's.
struct Network {
    std::string bech32Prefix;
    std::uint8_t payKeyHashVersion = 0;
    std::uint8_t payScriptHashVersion = 0;
};

} // namespace kalvren::bitcoin
