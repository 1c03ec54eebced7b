/*
 * Fills a record of one unspent output from an Electrum JSON object, its four fields each read by
 * their own key.
 */
#include "electrum/BtcUtxoElement.h"

#include "electrum/ResultReading.h"

#include <nlohmann/json.hpp>

namespace kalvren::electrum::btc_utxo {

void from_json(const nlohmann::json& json, BtcUtxoElement& record)
{
    ReadWhenPresent(json, "tx_pos", record.tx_pos);
    ReadWhenPresent(json, "value", record.value);
    ReadWhenPresent(json, "tx_hash", record.tx_hash);
    ReadWhenPresent(json, "height", record.height);
}

} // namespace kalvren::electrum::btc_utxo
