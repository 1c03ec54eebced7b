/*
 * Weighs the Electrum server's answers against what the account can check itself: Merkle proofs
 * under verified headers, transaction bytes, and the account's record of its own sends with the
 * view kept beside them. StaleReason ties these together, comparing an unspent list and tip with
 * that record and asking the node about whatever does not fit. The verified headers, the cache of
 * proven placements and the highest tip seen are shared between calls, the first two under mutexes
 * and the last as an atomic. SetVerifiedHeaders has to come before ProvenLookUp, which throws
 * without headers, whereas the placement checks then simply prove nothing.
 */
#include "accounts/BitcoinAccount.h"

#include "accounts/ElectrumReads.h"
#include "accounts/OwnBroadcasts.h"
#include "bitcoin/BlockHeader.h"
#include "common/Log.h"
#include "electrum/ElectrumObserver.h"
#include "electrum/ProvenTransaction.h"
#include "electrum/RequestTipHeight.h"
#include "electrum/RequestTransactionVerboseMessage.h"
#include "network/Error.h"
#include "network/NotConnected.h"
#include "network/Together.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

// How far the account believes its server: which of its own broadcasts the server shows, and
// whether a view the server answers is current.
namespace kalvren {
namespace {

using electrum::transaction_verbose::TransactionVerbose;

bool Holds(const std::vector<std::string>& txids, const std::string& txid)
{
    return std::find(txids.begin(), txids.end(), txid) != txids.end();
}

} // namespace

void BitcoinAccount::ReleaseListedBroadcasts() const
{
    // With no broadcasts recorded, the history request is spared.
    if (m_ownBroadcasts->Empty())
        return;
    const std::vector<std::string> listed = TxidsOf(ServerHistoryOf(ElectrumScriptHash()));
    // One the node no longer knows (a reorganisation took its block and the node dropped it)
    // will never be listed: kept, it would have every send spend outputs that no longer exist.
    std::vector<std::string> unknown;
    for (const std::string& txid : m_ownBroadcasts->Txids()) {
        // The node is asked only about a txid absent from the listing, so a listed send costs no
        // extra request.
        if (!Holds(listed, txid) && !NodeKnows(txid))
            unknown.push_back(txid);
    }
    m_ownBroadcasts->Forget(unknown);
    m_ownBroadcasts->Release(listed, OwnBroadcasts::Clock::now());
}

// Only an UnknownTransaction error counts as a no. Any other core::Error returns true, so a failed
// request never makes a caller forget a send the node may still hold.
bool BitcoinAccount::NodeKnows(const std::string& txid) const
{
    try {
        m_observer->SendRequest<TransactionVerbose, RequestTransactionVerboseMessage>(txid);
        return true;
    } catch (const core::Error& error) {
        return error.kind != core::Error::Kind::UnknownTransaction;
    }
}

// Tells a server that lags from a chain that went back. With a tip of 100, a kept coin at height
// 98 or an unconfirmed one at 0 is passed over, while one at 103 has to be proven at 103 for the
// answer to be true.
bool BitcoinAccount::InBlockAboveTip(std::int64_t tip) const
{
    const auto kept = m_ownBroadcasts->Kept();
    if (!kept)
        return false;
    for (const auto& coin : kept->unspent) {
        if (coin.height <= tip)
            continue;
        if (ProvenAtItsHeight(coin))
            return true;
    }
    return false;
}

bool BitcoinAccount::ProvenAtItsHeight(const electrum::btc_utxo::BtcUtxoElement& coin) const
{
    const std::shared_ptr<electrum::VerifiedHeaders> headers = VerifiedHeaders();
    if (!headers)
        return false;
    try {
        // The server is asked for a proof it never claimed: a refusal is no lie.
        return electrum::ProvenAt(*m_observer, *headers, coin.tx_hash, coin.height, [](const std::string&) {});
    } catch (const core::Error&) {
        // A proof that could not be obtained counts as proven, so StaleReason calls the view stale
        // and does not lower the highest tip on a failed request.
        return true;
    }
}

// Three answers: true for a proven transaction with at least one confirmation, false when the
// lookup finds none or it has no confirmations, and nullopt when the server could not be asked.
// Callers must not read nullopt as unconfirmed.
std::optional<bool> BitcoinAccount::ProvenInBlock(const std::string& txid) const
{
    try {
        const auto found = ProvenLookUp(txid);
        return found && found->confirmations > 0;
    } catch (const core::Error&) {
        return std::nullopt;
    } catch (const core::NotConnected&) {
        return std::nullopt;
    }
}

void BitcoinAccount::SetVerifiedHeaders(std::shared_ptr<electrum::VerifiedHeaders> headers)
{
    const std::lock_guard<std::mutex> lock(m_verifiedHeadersMutex);
    m_verifiedHeaders = std::move(headers);
}

// Returns a copy of the pointer, so a caller's headers stay alive through its requests even if
// SetVerifiedHeaders replaces them meanwhile.
std::shared_ptr<electrum::VerifiedHeaders> BitcoinAccount::VerifiedHeaders() const
{
    const std::lock_guard<std::mutex> lock(m_verifiedHeadersMutex);
    return m_verifiedHeaders;
}

void BitcoinAccount::ReportLie(const std::string& what) const
{
    // The exchange returns the previous flag, so only the first report is logged, even when
    // parallel proofs report at once.
    if (!m_serverLied.exchange(true))
        KLOG(log::Accounts, log::warning) << "The Electrum server " << what << "; its word is not taken";
}

std::optional<electrum::ProvenTransaction> BitcoinAccount::ProvenLookUp(const std::string& txid) const
{
    const std::shared_ptr<electrum::VerifiedHeaders> headers = VerifiedHeaders();
    if (!headers)
        throw std::logic_error("a Bitcoin account without verified headers proves nothing");
    RequireConnection("bitcoin observer is not connected");
    return electrum::LookUpProven(
        *m_observer, *headers, txid, [this](const std::string& what) { ReportLie(what); });
}

std::optional<bitcoin::Transaction> BitcoinAccount::BytesLookUp(const std::string& txid) const
{
    RequireConnection("bitcoin observer is not connected");
    return electrum::LookUpBytes(*m_observer, txid, [this](const std::string& what) { ReportLie(what); });
}

// Returns the (txid, height) pairs that are proven. Unconfirmed coins, and heights for which the
// headers give no Merkle root, are left out of the result.
std::set<std::pair<std::string, std::int64_t>> BitcoinAccount::ProvenPlacements(const std::vector<electrum::btc_utxo::BtcUtxoElement>& unspent) const
{
    const std::shared_ptr<electrum::VerifiedHeaders> headers = VerifiedHeaders();
    std::int64_t highest = 0;
    for (const auto& coin : unspent)
        highest = std::max(highest, coin.height);
    if (highest <= 0 || !headers)
        return {};
    // Headers must reach the highest listed height before the roots are read below. The height is
    // capped first because the cast to 32 bits would otherwise wrap.
    headers->CatchUp(static_cast<std::uint32_t>(std::min<std::int64_t>(highest, std::numeric_limits<std::uint32_t>::max())));

    // Each distinct (transaction, height) once; the root of the verified block there names it.
    std::map<std::pair<std::string, std::int64_t>, std::optional<crypto::Hash256>> roots;
    for (const auto& coin : unspent) {
        if (coin.height > 0 && coin.height <= std::numeric_limits<std::uint32_t>::max())
            roots.emplace(std::make_pair(coin.tx_hash, coin.height), headers->MerkleRootAt(static_cast<std::uint32_t>(coin.height)));
    }
    std::vector<std::pair<std::string, std::int64_t>> toProve;
    std::set<std::pair<std::string, std::int64_t>> proven;
    {
        // Held only while the cache is read, not during the proof requests that follow.
        const std::lock_guard<std::mutex> lock(m_provenMutex);
        for (const auto& [placed, root] : roots) {
            if (!root)
                continue;
            // The cache is keyed by Merkle root, not height: if a reorganisation puts another
            // block at that height, the root differs and the transaction is proven again.
            if (m_proven.count({ placed.first, *root }) != 0)
                proven.insert(placed);
            else
                toProve.push_back(placed);
        }
    }
    const auto outcomes = core::TogetherEach(toProve, [&](const std::pair<std::string, std::int64_t>& placed) {
        return electrum::ProvenAt(*m_observer, *headers, placed.first, placed.second, [this](const std::string& what) { ReportLie(what); });
    });
    // Outcomes are matched to placements by index, so toProve must keep its order until this loop
    // ends.
    for (std::size_t i = 0; i < toProve.size(); ++i) {
        if (!outcomes[i].Get())
            continue;
        proven.insert(toProve[i]);
        const std::lock_guard<std::mutex> lock(m_provenMutex);
        m_proven.emplace(toProve[i].first, *roots.at(toProve[i]));
    }
    return proven;
}

std::int64_t BitcoinAccount::ServerTipHeight() const
{
    return m_observer->SendRequest<std::int64_t, RequestTipHeight>();
}

// Returns nullptr for a view taken as current, otherwise the reason it is stale. A null history is
// allowed: relisted sends are then judged by the unspent list alone, and the history is fetched
// only if a kept coin is missing.
const char* BitcoinAccount::StaleReason(const std::vector<electrum::btc_utxo::BtcUtxoElement>& unspent,
    const ServerHistory* history, std::int64_t tip) const
{
    std::vector<std::string> gone;
    bool relisted = false;
    for (const std::string& txid : m_ownBroadcasts->RelistedBy(unspent, history ? TxidsOf(*history) : std::vector<std::string> {})) {
        if (NodeKnows(txid))
            relisted = true;
        else
            gone.push_back(txid);
    }
    // A send the node dropped, or replaced by another spend of its coins: they are the server's
    // to list again.
    m_ownBroadcasts->Forget(gone);
    if (relisted)
        return "it lists a coin that a send of the wallet spent";

    // Raises the shared maximum without a lock. A failed exchange reloads highest, so the loop
    // ends once this tip is stored or another thread has stored one at least as high.
    std::int64_t highest = m_highestTip.load();
    while (tip > highest && !m_highestTip.compare_exchange_weak(highest, tip)) {
    }
    // If 105 was seen and the tip is now 103, a kept coin proven at 104 makes the view stale; with
    // no such coin the maximum drops to 103.
    if (tip < highest) {
        if (InBlockAboveTip(tip))
            return "its tip is below one it showed before";
        // The node dropped the blocks above it: the chain went back, and so does the tip.
        m_highestTip = tip;
    }

    const auto missing = m_ownBroadcasts->MissingFromKept(unspent);
    if (missing.empty())
        return nullptr;
    const ServerHistory read = history ? ServerHistory {} : ServerHistoryOf(ElectrumScriptHash());
    const ServerHistory& listed = history ? *history : read;
    // A spend of a kept coin is newer than the kept view: listed since, in a block above each of
    // its coins or unconfirmed.
    const auto kept = m_ownBroadcasts->Kept();
    std::int64_t keptHeight = 0;
    for (const auto& coin : kept->unspent)
        keptHeight = std::max(keptHeight, coin.height);
    std::set<std::pair<std::string, std::int64_t>> spentByListed;
    for (const auto& entry : listed) {
        // With kept coins at heights 100 and 120, an entry at 110 is skipped, while one at 120 or
        // above, or unconfirmed at 0 or less, has its inputs read.
        if (Holds(kept->history, entry.tx_hash) || (entry.height > 0 && entry.height < keptHeight))
            continue;
        try {
            const auto transaction = electrum::LookUpBytes(
                *m_observer, entry.tx_hash, [this](const std::string& what) { ReportLie(what); });
            for (const auto& input : transaction ? transaction->GetInputs() : std::vector<bitcoin::Input> {}) {
                const bitcoin::OutPoint& spent = input.GetPreviousOutput();
                spentByListed.emplace(bitcoin::HashToHex(spent.GetHash()), spent.GetIndex());
            }
        } catch (const core::Error&) {
            // Not looked at: a coin it may spend stays unexplained, and the view is asked again.
        }
    }
    for (const auto& coin : missing) {
        // A missing coin is accounted for when a listed transaction spends that exact output, or
        // when the node no longer knows the transaction that created it.
        if (spentByListed.count({ coin.tx_hash, coin.tx_pos }) == 0 && NodeKnows(coin.tx_hash))
            return "a coin of the wallet is missing from it with no spend of it known";
    }
    return nullptr;
}

} // namespace kalvren
