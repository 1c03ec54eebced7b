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

// The history with each transaction once: one a server lists twice (in its block and at height
// 0, for a while after a block) appears once, in its block. The first listing's place is kept.
ServerHistory WithoutRepeatedTransactions(ServerHistory listed);

// A balance with the history and the unspent list the server held when it answered it.
struct BalanceView {
    ServerHistory history;
    electrum::btc_balance::BtcBalance balance;
    // As listed, repeated outputs included.
    std::vector<electrum::btc_utxo::BtcUtxoElement> unspent;
    // Whether the history read before the balance and the one read after the unspent list agree.
    // A view whose history changed in between is the last one read.
    bool consistent = false;
};

// The history, then the balance and the unspent list asked together, then the history again,
// read until the two histories around a balance agree, with at most kMaxBalanceViewReads
// balances; each history after a balance serves as the one before the next. Blocks on the reads
// from a worker thread; exceptions of the reads pass through.
inline constexpr int kMaxBalanceViewReads = 3;
BalanceView ReadBalanceView(const std::function<ServerHistory()>& readHistory,
    const std::function<electrum::btc_balance::BtcBalance()>& readBalance,
    const std::function<std::vector<electrum::btc_utxo::BtcUtxoElement>()>& readUnspent);

// What the account may take from a view.
struct BalanceReading {
    // The confirmed balance, and as unconfirmed what the unspent list holds beyond it. Neither the
    // confirmed balance nor the total is below zero unless `keepPrevious`, when it is not to be shown.
    electrum::btc_balance::BtcBalance balance;
    // Why the view is a lagging server's; nullptr when it is not.
    const char* lag = nullptr;
    // The answers cannot be brought to agree: the balance shown before stays.
    bool keepPrevious = false;
};

// Reads a view. The unspent list, each output once, holds what the wallet has: an up-to-date
// server's confirmed and unconfirmed balance always add up to it. Servers count a block before
// they bring their mempool figures up to date, and meanwhile may add the mempool change from
// before the block to the confirmed total that counts it already; so the unconfirmed part is taken
// as what the list holds beyond the confirmed balance, and a server whose own figure differs
// lags (the reading is shown and `lag` says why). The answers cannot be brought to agree, and the
// previous balance stays, when
// - the history changed around the balance;
// - the confirmed balance is below zero, or the list's sum is out of a balance's range;
// - the confirmed balance is above what the list holds while no transaction is unconfirmed: a
//   transaction counts as unconfirmed only while no answer of the view places it in a block (an
//   entry of the history or an output of the unspent list at a height), nor `inBlock(txid)`, which
//   is asked only then.
// Exceptions of `inBlock` pass through.
BalanceReading ReadBalance(const BalanceView& view, const std::function<bool(const std::string&)>& inBlock);

// The txids of a history, in its order.
std::vector<std::string> TxidsOf(const ServerHistory& history);

// Whether `txids` holds `txid`.
bool Holds(const std::vector<std::string>& txids, const std::string& txid);

} // namespace kalvren
