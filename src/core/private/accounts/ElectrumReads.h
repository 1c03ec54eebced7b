#pragma once

#include "electrum/BtcBalance.h"
#include "electrum/BtcTransactionHistoryElement.h"
#include "electrum/BtcUtxoElement.h"

#include <functional>
#include <string>
#include <vector>

namespace kalvren {

// Electrum servers answer each request from their view at that moment, and some keep parts of
// that view stale for a while: a block is counted before the mempool figures are brought up to
// date. These read the answers about one script so that what the account takes from them holds
// together.

// The list without repeated outputs: an output a server lists twice (once in its block, once at
// height 0, for a while after a block) appears once, as confirmed. The first listing's place is
// kept.
std::vector<electrum::btc_utxo::BtcUtxoElement> WithoutRepeatedOutputs(
    std::vector<electrum::btc_utxo::BtcUtxoElement> listed);

using ServerHistory = std::vector<electrum::btc_transaction_history::BtcTransactionHistoryElement>;

// A balance with the history the server held when it answered it.
struct BalanceView {
    ServerHistory history;
    electrum::btc_balance::BtcBalance balance;
    // Whether the history read before the balance and the one read after it agree. A view whose
    // history changed in between is the last one read.
    bool consistent = false;
};

// The history, the balance and the history again, read until the two histories around a
// balance agree, with at most kMaxBalanceViewReads balances; each history after a balance
// serves as the one before the next. Exceptions of the reads pass through.
inline constexpr int kMaxBalanceViewReads = 3;
BalanceView ReadBalanceView(
    const std::function<ServerHistory()>& readHistory, const std::function<electrum::btc_balance::BtcBalance()>& readBalance);

// Whether the view's unconfirmed change can come from its history: only unconfirmed
// transactions (height 0 or below) change it, so with none listed it must be zero. Otherwise
// the server counts mempool figures it has not brought up to date.
bool UnconfirmedChangeExplained(const BalanceView& view);

// The txids of a history, in its order.
std::vector<std::string> TxidsOf(const ServerHistory& history);

} // namespace kalvren
