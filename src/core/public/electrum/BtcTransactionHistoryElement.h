#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kalvren::electrum::btc_transaction_history {

// One transaction in an address's history, as "blockchain.scripthash.get_history" lists it.
struct BtcTransactionHistoryElement {
    // The server sends a fee for unconfirmed entries only.
    std::optional<std::uint64_t> fee;
    // The block height; 0 or -1 while unconfirmed.
    std::int64_t height = 0;
    std::string tx_hash;
};

// Reads the members present in a JSON object; anything else leaves the defaults. A member of
// the wrong JSON type raises the JSON library's type error, a negative fee std::out_of_range.
void from_json(const nlohmann::json& json, BtcTransactionHistoryElement& record);

} // namespace kalvren::electrum::btc_transaction_history
