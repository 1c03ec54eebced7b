#pragma once

#include "currency/Balance.h"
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
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kalvren {

// The account's own broadcasts, and what its Electrum server shows of them. A server refreshes
// its mempool view on a poll of its own, so right after a broadcast its balance and unspent list
// are stale: a second send would pick the same coins. The outputs a broadcast spends are kept out
// of the unspent list, and until the server names it (its history lists it, or its unspent list
// an output of it) the outputs it pays to the account join that list as unconfirmed. A broadcast
// the server never names within kUnseenBound is logged and dropped.
//
// A balance's confirmed part is never more than the proofs of its view show the account still
// holds (the proven coins of its list no broadcast spent), and its unconfirmed part never below
// zero: whatever the server counts, the total's rest is unconfirmed. A stale view that counts a
// spent coin confirmed and the spend as a negative change shows the total as the change leaves it.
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
// before its own sends.
//
// A coin that a known broadcast spent is never offered again, whatever a server lists, until the
// broadcast is forgotten (its node no longer knows it): a server whose mempool view never took a
// send in, and whose block then mined it, lists the coin it spent beside its change. Such a list,
// and one that lacks a coin the kept view listed with no known spend of it, are for the caller to
// question (`RelistedBy`, `MissingFromKept`). Safe to use from any thread.
class OwnBroadcasts {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kUnseenBound { 10 };
    // A point in the record of releases and reads: a view read from it on shows every broadcast
    // released before it, and was begun after every view read from an earlier one.
    using Mark = std::uint64_t;

    // Display txid and height: where a coin's transaction is placed.
    using Placement = std::pair<std::string, std::int64_t>;
    // What a server answered about the account's script, read from `readFrom` on: a balance that
    // its unspent list holds (its confirmed part not below zero), the list, the txids its history
    // lists (none if it was not read), and the placements of the list's coins that a Merkle proof
    // in a verified header showed.
    struct ServerView {
        electrum::btc_balance::BtcBalance balance;
        std::vector<electrum::btc_utxo::BtcUtxoElement> unspent;
        std::vector<std::string> history;
        Mark readFrom = 0;
        std::set<Placement> proven;
    };
    using Coin = electrum::btc_utxo::BtcUtxoElement;

    // The view's balance as far as proofs show it, with no unconfirmed part: its confirmed part,
    // at most what its proven coins hold; for a view no balance was taken from yet.
    static core::api::Balance ProvenPart(const ServerView& view);

    // Remembers the values of the account's outputs as the server last listed them, so that a
    // later broadcast knows what its inputs take from the account.
    void NoteListed(const std::vector<BtcUtxoWithType>& listed);
    // Tracks a broadcast the server accepted; `ownScript` is the account's output script. A
    // transaction that neither spends a known output of the account nor pays it is not tracked.
    void Add(const bitcoin::Transaction& transaction, const bitcoin::Script& ownScript, Clock::time_point now);
    bool Empty() const;
    // The txids of the tracked broadcasts.
    std::vector<std::string> Txids() const;
    // The mark a view whose first answer is asked now is read from; each later than the last.
    Mark Now();
    // The tracked broadcasts the view names: its history lists them, or its unspent list an output
    // of theirs, at a height or at 0.
    std::vector<std::string> NamedBy(const ServerView& view) const;
    // Releases the broadcasts whose txid `listed` holds (the server shows them); they still count
    // for a view read before their release. Drops, with a log line, those the server has not
    // shown within the bound.
    void Release(const std::vector<std::string>& listed, Clock::time_point now);
    // Drops the broadcasts whose txid `unknown` holds: the node no longer knows them, so they
    // count nowhere and the coins they spent are the server's to list again.
    void Forget(const std::vector<std::string>& unknown);

    // The known broadcasts that spent a coin `unspent` lists although the server shows them: they
    // were released, or the list or `history` (txids) names them. A view that lists such a coin
    // is stale, unless the node no longer knows the broadcast.
    std::vector<std::string> RelistedBy(const std::vector<Coin>& unspent, const std::vector<std::string>& history) const;
    // The coins the kept view listed that `unspent` lacks and no known broadcast spent; none while
    // no view is kept.
    std::vector<Coin> MissingFromKept(const std::vector<Coin>& unspent) const;
    // The view kept to fall back on; none before a view was taken.
    std::optional<ServerView> Kept() const;

    // A list read from `readFrom` on (the kept view's, or one read now) without the coins any
    // known broadcast spent, with the account's outputs of the broadcasts the list may not show
    // yet (released after `readFrom`, or not at all) that it lacks (height 0), smallest value
    // first.
    std::vector<BtcUtxoWithType> Unspent(std::vector<BtcUtxoWithType> listed, Mark readFrom) const;
    // The view's balance with each broadcast it does not count applied once, its parts split as
    // above; the view is kept to fall back on. A view read from an earlier mark than the kept one gives way to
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
    // Whether a known broadcast spent the output. Needs the lock.
    bool SpentByBroadcast(const OutputKey& key) const;
    // Whether the list or the history names the broadcast. Needs the lock.
    static bool Names(const std::vector<Coin>& unspent, const std::vector<std::string>& history, const Broadcast& broadcast);

    // In the order sent; a released one stays, as what it spent stays spent.
    std::vector<Broadcast> m_broadcasts;
    Mark m_marks = 0;
    std::optional<ServerView> m_kept;
};

} // namespace kalvren
