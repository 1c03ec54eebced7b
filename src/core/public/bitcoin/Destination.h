#pragma once

#include "bitcoin/Network.h"
#include "bitcoin/Script.h"

#include <optional>
#include <string>

namespace kalvren::bitcoin {

// The output script that pays `address` on `network`, the one place destination addresses
// are read: a Base58Check key-hash or script-hash address with the network's version byte, or
// a Bech32 version-0 witness address (20- or 32-byte program) with the network's prefix.
// Empty for anything else, so an address that does not decode never becomes a script.
std::optional<Script> DecodeDestination(const std::string& address, const Network& network);

} // namespace kalvren::bitcoin
