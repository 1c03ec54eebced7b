/*
 * Fills a history element from an Electrum JSON object; fee, height and tx_hash are each read by
 * their own key.
 */
#include "electrum/BtcTransactionHistoryElement.h"

#include "electrum/ResultReading.h"

#include <nlohmann/json.hpp>

namespace kalvren::electrum::btc_transaction_history {

void from_json(const nlohmann::json& json, BtcTransactionHistoryElement& record)
{
    ReadWhenPresent(json, "fee", record.fee);
    ReadWhenPresent(json, "height", record.height);
    ReadWhenPresent(json, "tx_hash", record.tx_hash);
}

} // namespace kalvren::electrum::btc_transaction_history
