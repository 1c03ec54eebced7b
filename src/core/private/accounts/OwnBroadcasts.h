#pragma once

#include "accounts/Balance.h"
#include "accounts/BtcUtxoWithType.h"
#include "bitcoin/Script.h"
#include "bitcoin/Transaction.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kalvren {

// The account's own broadcasts that its Electrum server does not show yet. A server refreshes
// its mempool view on a poll of its own, so right after a broadcast its balance and unspent list
// are stale: a second send would pick the same coins. Until the server's history lists a
// broadcast, the outputs it spends are kept out of the unspent list, the outputs it pays to the
// account join that list as unconfirmed, and both count in the unconfirmed balance. A broadcast
// the server never lists within kUnseenBound is logged and released. Safe to use from any
// thread.
class OwnBroadcasts {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kUnseenBound { 10 };

    // Remembers the values of the account's outputs as the server last listed them, so that a
    // later broadcast knows what its inputs take from the account.
    void NoteListed(const std::vector<BtcUtxoWithType>& listed);
    // Tracks a broadcast the server accepted; `ownScript` is the account's output script. A
    // transaction that neither spends a known output of the account nor pays it is not tracked.
    void Add(const bitcoin::Transaction& transaction, const bitcoin::Script& ownScript, Clock::time_point now);
    bool Empty() const;
    // The txids of the tracked broadcasts.
    std::vector<std::string> Txids() const;
    // Releases the broadcasts whose txid `settled` holds (the server lists them, or its node no
    // longer knows them), and those older than the bound.
    void Release(const std::vector<std::string>& settled, Clock::time_point now);

    // The server's list without the outputs tracked broadcasts spend, with the account's outputs
    // of tracked broadcasts it lacks (height 0), smallest value first.
    std::vector<BtcUtxoWithType> Unspent(std::vector<BtcUtxoWithType> listed) const;
    // The server's balance with what the tracked broadcasts take and pay counted as unconfirmed.
    core::api::Balance Balance(core::api::Balance listed) const;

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
    };

    mutable std::mutex m_mutex;
    std::map<OutputKey, std::int64_t> m_listedValues;
    std::vector<Broadcast> m_broadcasts;
};

} // namespace kalvren
