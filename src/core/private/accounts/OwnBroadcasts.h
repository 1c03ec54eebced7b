#pragma once

#include "accounts/Balance.h"
#include "accounts/BtcUtxoWithType.h"
#include "bitcoin/Script.h"
#include "bitcoin/Transaction.h"
#include "electrum/BtcBalance.h"
#include "electrum/BtcUtxoElement.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kalvren {

// The account's own broadcasts that its Electrum server does not show yet. A server refreshes
// its mempool view on a poll of its own, so right after a broadcast its balance and unspent list
// are stale: a second send would pick the same coins. Until the server names a broadcast (its
// history lists it, or its unspent list an output of it), the outputs it spends are kept out of
// the unspent list and the outputs it pays to the account join that list as unconfirmed. A
// broadcast the server never names within kUnseenBound is logged and dropped.
//
// A balance takes each broadcast once, output by output against the server's unspent list:
// what the list still holds of the outputs a broadcast spends comes off, and what it pays the
// account comes on while no answer of the server names the broadcast. A server that counts a
// broadcast already, in its mempool or in a block, no longer lists the outputs it spends and
// names it in its history or by its outputs, so nothing is taken twice, even while its history
// still leaves the broadcast out.
//
// The last view a balance was taken from is kept: while the server's answers do not agree with
// each other, its balance with every broadcast since is what the account has, never one read
// before its own sends. Safe to use from any thread.
class OwnBroadcasts {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kUnseenBound { 10 };
    // A point in the record of releases: a view read from it on shows every broadcast released
    // before it.
    using Mark = std::uint64_t;

    // What a server answered about the account's script, read from `readFrom` on: a balance that
    // its unspent list holds (its confirmed part not below zero), the list, and the txids its
    // history lists (none if it was not read).
    struct ServerView {
        electrum::btc_balance::BtcBalance balance;
        std::vector<electrum::btc_utxo::BtcUtxoElement> unspent;
        std::vector<std::string> history;
        Mark readFrom = 0;
    };

    // Remembers the values of the account's outputs as the server last listed them, so that a
    // later broadcast knows what its inputs take from the account.
    void NoteListed(const std::vector<BtcUtxoWithType>& listed);
    // Tracks a broadcast the server accepted; `ownScript` is the account's output script. A
    // transaction that neither spends a known output of the account nor pays it is not tracked.
    void Add(const bitcoin::Transaction& transaction, const bitcoin::Script& ownScript, Clock::time_point now);
    bool Empty() const;
    // The txids of the tracked broadcasts.
    std::vector<std::string> Txids() const;
    // The mark a view whose first answer is asked now is read from.
    Mark Now() const;
    // The tracked broadcasts the view names: its history lists them, or its unspent list an output
    // of theirs, at a height or at 0.
    std::vector<std::string> NamedBy(const ServerView& view) const;
    // Releases the broadcasts whose txid `listed` holds (the server shows them); they still count
    // for a view read before their release. Drops, with a log line, those the server has not
    // shown within the bound.
    void Release(const std::vector<std::string>& listed, Clock::time_point now);
    // Drops the broadcasts whose txid `unknown` holds: the node no longer knows them, so they
    // count nowhere.
    void Forget(const std::vector<std::string>& unknown);

    // The server's list without the outputs tracked broadcasts spend, with the account's outputs
    // of tracked broadcasts it lacks (height 0), smallest value first.
    std::vector<BtcUtxoWithType> Unspent(std::vector<BtcUtxoWithType> listed) const;
    // The view's balance with each broadcast it does not count applied once, as unconfirmed; the
    // view is kept to fall back on. A view read from an earlier mark than the kept one gives way to
    // it: the kept one's balance is returned.
    core::api::Balance Take(ServerView view);
    // The kept view's balance with each broadcast it does not count applied once; nothing before
    // a view was taken.
    std::optional<core::api::Balance> LastTaken() const;

private:
    // Display txid and output index, as Electrum names an output.
    using OutputKey = std::pair<std::string, std::int64_t>;

    struct Broadcast {
        std::string txid;
        Clock::time_point sent;
        // The account's outputs it spends, with their values.
        std::map<OutputKey, std::int64_t> spent;
        // Its outputs that pay the account.
        std::vector<BtcUtxoWithType> paid;
        // The release after which the server showed it; 0 while tracked.
        Mark released = 0;
    };

    // The view's balance with the broadcasts it may not count yet applied once. Needs the lock.
    core::api::Balance Applied(const ServerView& view) const;

    mutable std::mutex m_mutex;
    std::map<OutputKey, std::int64_t> m_listedValues;
    // In the order sent; a released one stays while the kept view may not show it.
    std::vector<Broadcast> m_broadcasts;
    Mark m_releases = 0;
    std::optional<ServerView> m_kept;
};

} // namespace kalvren
