#pragma once

#include <string>

// The type of a Bitcoin output script, as the Electrum verbose transaction names it in "type".
enum class TxoutType : int {
    NONSTANDARD = 0,
    PUBKEY = 1,
    PUBKEYHASH = 2,
    SCRIPTHASH = 3,
    MULTISIG = 4,
    NULL_DATA = 5,
    WITNESS_V0_SCRIPTHASH = 6,
    WITNESS_V0_KEYHASH = 7,
    WITNESS_V1_TAPROOT = 8,
    WITNESS_UNKNOWN = 9,
};

// "witness_v0_keyhash" and so on; a value outside the enumeration gives "nonstandard".
std::string to_string(TxoutType type);
// The type whose text equals `text` exactly; any other text gives WITNESS_UNKNOWN.
TxoutType from_string(const std::string& text);
