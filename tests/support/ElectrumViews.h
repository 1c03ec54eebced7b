#pragma once

#include "electrum/BtcBalance.h"
#include "electrum/BtcTransactionHistoryElement.h"
#include "electrum/BtcUtxoElement.h"
#include "electrum/ElectrumObserver.h"

#include <chrono>
#include <string>
#include <vector>

namespace kalvren::test {

// Waits until the Electrum server behind the observer lists `txid` in the history of
// `scriptHash`: a server that polls its mempool shows a new transaction only after its next
// poll. Asks from a worker while the main thread's loop turns; throws std::runtime_error when
// the time runs out.
void WaitUntilServerLists(electrum::ElectrumObserver& observer, const std::string& scriptHash, const std::string& txid,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// What the server behind the observer answers about a script, asked once each in this order.
struct ScriptAnswers {
    std::vector<electrum::btc_transaction_history::BtcTransactionHistoryElement> history;
    electrum::btc_balance::BtcBalance balance;
    std::vector<electrum::btc_utxo::BtcUtxoElement> unspent;
};
ScriptAnswers ReadScriptAnswers(electrum::ElectrumObserver& observer, const std::string& scriptHash);

} // namespace kalvren::test
