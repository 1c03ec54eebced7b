#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace kalvren::electrum::btc_balance {

// An address's balance in satoshi, as "blockchain.scripthash.get_balance" gives it.
struct BtcBalance {
    std::int64_t confirmed = 0;
    // The change that unconfirmed transactions bring; may be negative.
    std::int64_t unconfirmed = 0;
};

// Reads the members present in a JSON object; anything else leaves the defaults. A member of
// the wrong JSON type raises the JSON library's type error.
void from_json(const nlohmann::json& json, BtcBalance& record);

} // namespace kalvren::electrum::btc_balance
