#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace kalvren::electrum::btc_utxo {

// One unspent output of an address, as "blockchain.scripthash.listunspent" lists it.
struct BtcUtxoElement {
    // The output's index in its transaction.
    std::int64_t tx_pos = 0;
    // In satoshi.
    std::int64_t value = 0;
    std::string tx_hash;
    // The block height; 0 while unconfirmed.
    std::int64_t height = 0;
};

// Reads the members present in a JSON object; anything else leaves the defaults. A member of
// the wrong JSON type raises the JSON library's type error.
void from_json(const nlohmann::json& json, BtcUtxoElement& record);

} // namespace kalvren::electrum::btc_utxo
