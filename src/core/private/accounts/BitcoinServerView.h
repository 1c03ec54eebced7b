#pragma once

#include "accounts/ElectrumReads.h"
#include "accounts/OwnBroadcasts.h"
#include "bitcoin/Transaction.h"
#include "crypto/Hashes.h"
#include "electrum/BtcUtxoElement.h"
#include "electrum/ProvenTransaction.h"
#include "electrum/VerifiedHeaders.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kalvren::electrum {
class ElectrumObserver;
} // namespace kalvren::electrum

namespace kalvren {

// How far the Bitcoin account believes its Electrum server: the account's own broadcasts and
// which of them the server shows, whether a view the server answers is current, and the proofs
// of its answers in verified block headers. A server's word is taken only as far as a check
// holds; the first answer a check refutes is logged, once for the view.
//
// Every method may be called from any thread; those that ask the server block on the network
// (a worker thread's calls), and throw kalvren::core::Error as the requests do unless they say
// otherwise. The observer may be null (an account that looks nothing up): then none of those
// may be called.
class BitcoinServerView {
public:
    // `observer`, the account's own server, must outlive the view.
    explicit BitcoinServerView(electrum::ElectrumObserver* observer);

    // The account's broadcasts, counted before the server shows them.
    OwnBroadcasts& Broadcasts() { return m_broadcasts; }

    // Whether the observer is there and connected.
    bool Connected() const;
    // Throws core::NotConnected (a std::runtime_error) with `text` unless Connected.
    void RequireConnection(const char* text) const;

    // The server's answers about a script (Electrum's hex form of its hash), and its tip's height,
    // shown from its answer on.
    ServerHistory HistoryOf(const std::string& scriptHash) const;
    std::vector<electrum::btc_utxo::BtcUtxoElement> UnspentOf(const std::string& scriptHash) const;
    std::int64_t TipHeight() const;

    // What the server had shown when a read of the account's view began: the mark the view is read
    // from, the highest tip, and the mark of the view kept (none before one was taken).
    struct ReadStart {
        OwnBroadcasts::Mark readFrom = 0;
        std::int64_t shownTip = -1;
        std::optional<OwnBroadcasts::Mark> kept;
    };
    // Taken before the read's first request; asks nothing.
    ReadStart StartRead();

    // The headers from which proofs are judged; not null. Null until set when the account has none.
    void SetVerifiedHeaders(std::shared_ptr<electrum::VerifiedHeaders> headers);
    std::shared_ptr<electrum::VerifiedHeaders> VerifiedHeaders() const;
    // Logs the first of the server's answers that a check refuted (`what` it answered).
    void ReportLie(const std::string& what);
    // electrum::LookUpProven over the observer and the verified headers. Throws std::logic_error
    // without headers and core::NotConnected unless connected.
    std::optional<electrum::ProvenTransaction> ProvenLookUp(const std::string& txid);
    // electrum::LookUpBytes over the observer. Throws core::NotConnected unless connected.
    std::optional<bitcoin::Transaction> BytesLookUp(const std::string& txid);
    // Whether the server's node holds the transaction, in its mempool or in a block. A lookup that
    // fails otherwise than with "unknown" counts as held, so that a view it would clear is asked
    // again rather than believed. Throws nothing of the request.
    bool NodeKnows(const std::string& txid) const;
    // Whether the transaction is proven in a verified block (ProvenLookUp): false for one the
    // node does not know at all, none when the lookup failed otherwise.
    std::optional<bool> ProvenInBlock(const std::string& txid);

    // The placements (txid, height) of the coins of `unspent` placed in a block that a Merkle proof
    // in a verified header shows: each distinct transaction proven once, all side by side, a proof
    // that held remembered for its block's Merkle root. None without headers. Throws
    // kalvren::core::Error 3 "timeout" when a proof did not come.
    std::set<OwnBroadcasts::Placement> ProvenPlacements(const std::vector<electrum::btc_utxo::BtcUtxoElement>& unspent);

    // Releases the tracked broadcasts that the history of `scriptHash`, the account's script, now
    // lists, and forgets those the node no longer knows at all; asks only while some are tracked.
    void ReleaseListedBroadcasts(const std::string& scriptHash);
    // Why a view is not current. `lag` says what shows that the server lags behind the chain;
    // nullptr when nothing does. `overtaken`: the view is older than one the server showed after
    // its read began, which it gives way to; no sign of a lag, as an honest server's answers to
    // overlapping reads end in any order.
    struct Staleness {
        const char* lag = nullptr;
        bool overtaken = false;
    };
    // Whether the server's view of the account's script `scriptHash`, read from `start` on, is
    // current. The view is its unspent list, its history (read here if null and needed) and `tip`,
    // its tip's height. It lags when it lists a coin that a send of the account it shows spent;
    // when its tip is below one the server showed before the read began while the node still holds
    // a coin of the kept view in a block above it (a node that dropped those blocks makes the lower
    // tip the chain's); and when a coin of the view kept since before the read began is missing
    // from it while the node still holds the coin's transaction and no transaction of the history
    // spends it. It is overtaken when that tip, or the view that lacks the coin, was shown only
    // after the read began. Forgets the sends the node no longer holds.
    Staleness StaleReason(const std::vector<electrum::btc_utxo::BtcUtxoElement>& unspent,
        const ServerHistory* history, std::int64_t tip, const std::string& scriptHash, const ReadStart& start);

private:
    // Whether the coin's transaction is proven at the coin's height; a lookup that fails without
    // an answer counts as proven.
    bool ProvenAtItsHeight(const electrum::btc_utxo::BtcUtxoElement& coin) const;
    // Whether a transaction of a coin of the kept view above `tip` is proven at the coin's height.
    bool InBlockAboveTip(std::int64_t tip) const;

    electrum::ElectrumObserver* const m_observer;
    OwnBroadcasts m_broadcasts;
    // The highest tip the server has shown.
    mutable std::atomic<std::int64_t> m_highestTip { -1 };
    mutable std::mutex m_verifiedHeadersMutex;
    std::shared_ptr<electrum::VerifiedHeaders> m_verifiedHeaders;
    // The coins' transactions proven in a verified block, with that block's Merkle root.
    std::mutex m_provenMutex;
    std::set<std::pair<std::string, crypto::Hash256>> m_proven;
    // Whether a refuted answer of the server has been logged.
    std::atomic<bool> m_serverLied { false };
};

} // namespace kalvren
