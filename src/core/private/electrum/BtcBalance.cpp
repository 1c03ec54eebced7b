/*
 * Fills a BtcBalance from an Electrum JSON object; nlohmann finds from_json by its name and
 * argument types.
 */
#include "electrum/BtcBalance.h"

#include "electrum/ResultReading.h"

#include <nlohmann/json.hpp>

namespace kalvren::electrum::btc_balance {

void from_json(const nlohmann::json& json, BtcBalance& record)
{
    ReadWhenPresent(json, "confirmed", record.confirmed);
    ReadWhenPresent(json, "unconfirmed", record.unconfirmed);
}

} // namespace kalvren::electrum::btc_balance
