#include "accounts/BitcoinServerView.h"

#include "bitcoin/BlockHeader.h"
#include "common/Log.h"
#include "electrum/ElectrumObserver.h"
#include "electrum/RequestHistoryMessage.h"
#include "electrum/RequestTipHeight.h"
#include "electrum/RequestTransactionVerboseMessage.h"
#include "electrum/RequestUnspentMessage.h"
#include "network/Error.h"
#include "network/NotConnected.h"
#include "network/Together.h"

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>

namespace kalvren {
namespace {

using electrum::transaction_verbose::TransactionVerbose;

} // namespace

BitcoinServerView::BitcoinServerView(electrum::ElectrumObserver* observer)
    : m_observer(observer)
{
}

bool BitcoinServerView::Connected() const
{
    return m_observer && m_observer->GetConnectionState() == core::api::INetworkService::ConnectionState::Connected;
}

void BitcoinServerView::RequireConnection(const char* text) const
{
    if (!Connected())
        throw core::NotConnected(text);
}

ServerHistory BitcoinServerView::HistoryOf(const std::string& scriptHash) const
{
    return m_observer->SendRequest<ServerHistory, RequestHistoryMessage>(scriptHash);
}

std::vector<electrum::btc_utxo::BtcUtxoElement> BitcoinServerView::UnspentOf(const std::string& scriptHash) const
{
    return m_observer->SendRequest<std::vector<electrum::btc_utxo::BtcUtxoElement>, RequestUnspentMessage>(scriptHash);
}

std::int64_t BitcoinServerView::TipHeight() const
{
    const auto tip = m_observer->SendRequest<std::int64_t, RequestTipHeight>();
    std::int64_t highest = m_highestTip.load();
    while (tip > highest && !m_highestTip.compare_exchange_weak(highest, tip)) {
    }
    return tip;
}

BitcoinServerView::ReadStart BitcoinServerView::StartRead()
{
    ReadStart start;
    start.shownTip = m_highestTip.load();
    if (const auto kept = m_broadcasts.Kept())
        start.kept = kept->readFrom;
    start.readFrom = m_broadcasts.Now();
    return start;
}

void BitcoinServerView::SetVerifiedHeaders(std::shared_ptr<electrum::VerifiedHeaders> headers)
{
    const std::lock_guard<std::mutex> lock(m_verifiedHeadersMutex);
    m_verifiedHeaders = std::move(headers);
}

std::shared_ptr<electrum::VerifiedHeaders> BitcoinServerView::VerifiedHeaders() const
{
    const std::lock_guard<std::mutex> lock(m_verifiedHeadersMutex);
    return m_verifiedHeaders;
}

void BitcoinServerView::ReportLie(const std::string& what)
{
    if (!m_serverLied.exchange(true)) {
        KLOG(log::Accounts, log::warning) << "The Electrum server " << what << "; its word is not taken";
    }
}

std::optional<electrum::ProvenTransaction> BitcoinServerView::ProvenLookUp(const std::string& txid)
{
    const std::shared_ptr<electrum::VerifiedHeaders> headers = VerifiedHeaders();
    if (!headers)
        throw std::logic_error("a Bitcoin account without verified headers proves nothing");
    RequireConnection("bitcoin observer is not connected");
    return electrum::LookUpProven(*m_observer, *headers, txid, [this](const std::string& what) { ReportLie(what); });
}

std::optional<bitcoin::Transaction> BitcoinServerView::BytesLookUp(const std::string& txid)
{
    RequireConnection("bitcoin observer is not connected");
    return electrum::LookUpBytes(*m_observer, txid, [this](const std::string& what) { ReportLie(what); });
}

bool BitcoinServerView::NodeKnows(const std::string& txid) const
{
    try {
        m_observer->SendRequest<TransactionVerbose, RequestTransactionVerboseMessage>(txid);
        return true;
    } catch (const core::Error& error) {
        return error.kind != core::Error::Kind::UnknownTransaction;
    }
}

std::optional<bool> BitcoinServerView::ProvenInBlock(const std::string& txid)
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

bool BitcoinServerView::ProvenAtItsHeight(const electrum::btc_utxo::BtcUtxoElement& coin) const
{
    const std::shared_ptr<electrum::VerifiedHeaders> headers = VerifiedHeaders();
    if (!headers)
        return false;
    try {
        // The server is asked for a proof it never claimed: a refusal is no lie.
        return electrum::ProvenAt(*m_observer, *headers, coin.tx_hash, coin.height, [](const std::string&) {});
    } catch (const core::Error&) {
        return true;
    }
}

bool BitcoinServerView::InBlockAboveTip(std::int64_t tip) const
{
    const auto kept = m_broadcasts.Kept();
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

std::set<OwnBroadcasts::Placement> BitcoinServerView::ProvenPlacements(
    const std::vector<electrum::btc_utxo::BtcUtxoElement>& unspent)
{
    const std::shared_ptr<electrum::VerifiedHeaders> headers = VerifiedHeaders();
    std::int64_t highest = 0;
    for (const auto& coin : unspent)
        highest = std::max(highest, coin.height);
    if (highest <= 0 || !headers)
        return {};
    headers->CatchUp(static_cast<std::uint32_t>(std::min<std::int64_t>(highest, std::numeric_limits<std::uint32_t>::max())));

    // Each distinct (transaction, height) once; the root of the verified block there names it.
    std::map<OwnBroadcasts::Placement, std::optional<crypto::Hash256>> roots;
    for (const auto& coin : unspent) {
        if (coin.height > 0 && coin.height <= std::numeric_limits<std::uint32_t>::max())
            roots.emplace(std::make_pair(coin.tx_hash, coin.height), headers->MerkleRootAt(static_cast<std::uint32_t>(coin.height)));
    }
    std::vector<OwnBroadcasts::Placement> toProve;
    std::set<OwnBroadcasts::Placement> proven;
    {
        const std::lock_guard<std::mutex> lock(m_provenMutex);
        for (const auto& [placed, root] : roots) {
            if (!root)
                continue;
            if (m_proven.count({ placed.first, *root }) != 0)
                proven.insert(placed);
            else
                toProve.push_back(placed);
        }
    }
    const auto outcomes = core::TogetherEach(toProve, [&](const OwnBroadcasts::Placement& placed) {
        return electrum::ProvenAt(*m_observer, *headers, placed.first, placed.second, [this](const std::string& what) { ReportLie(what); });
    });
    for (std::size_t i = 0; i < toProve.size(); ++i) {
        if (!outcomes[i].Get())
            continue;
        proven.insert(toProve[i]);
        const std::lock_guard<std::mutex> lock(m_provenMutex);
        m_proven.emplace(toProve[i].first, *roots.at(toProve[i]));
    }
    return proven;
}

void BitcoinServerView::ReleaseListedBroadcasts(const std::string& scriptHash)
{
    if (m_broadcasts.Empty())
        return;
    const std::vector<std::string> listed = TxidsOf(HistoryOf(scriptHash));
    // One the node no longer knows (a reorganisation took its block and the node dropped it)
    // will never be listed: kept, it would have every send spend outputs that no longer exist.
    std::vector<std::string> unknown;
    for (const std::string& txid : m_broadcasts.Txids()) {
        if (!Holds(listed, txid) && !NodeKnows(txid))
            unknown.push_back(txid);
    }
    m_broadcasts.Forget(unknown);
    m_broadcasts.Release(listed, OwnBroadcasts::Clock::now());
}

BitcoinServerView::Staleness BitcoinServerView::StaleReason(const std::vector<electrum::btc_utxo::BtcUtxoElement>& unspent,
    const ServerHistory* history, std::int64_t tip, const std::string& scriptHash, const ReadStart& start)
{
    std::vector<std::string> gone;
    bool relisted = false;
    for (const std::string& txid : m_broadcasts.RelistedBy(unspent, history ? TxidsOf(*history) : std::vector<std::string> {})) {
        if (NodeKnows(txid))
            relisted = true;
        else
            gone.push_back(txid);
    }
    // A send the node dropped, or replaced by another spend of its coins: they are the server's
    // to list again.
    m_broadcasts.Forget(gone);
    if (relisted)
        return { "it lists a coin that a send of the wallet spent" };

    // Only a tip below one shown before the read began is the server's going back: a higher one
    // shown since may be the answer to a later read that overtook this one.
    const bool wentBack = tip < start.shownTip;
    if (tip < m_highestTip.load()) {
        if (InBlockAboveTip(tip))
            return wentBack ? Staleness { "its tip is below one it showed before" } : Staleness { nullptr, true };
        // The node dropped the blocks above it: the chain went back, and so does the tip.
        if (wentBack)
            m_highestTip = tip;
    }

    const auto missing = m_broadcasts.MissingFromKept(unspent);
    if (missing.empty())
        return {};
    const auto kept = m_broadcasts.Kept();
    // A view kept since the read began may hold a coin that came after this view's answers.
    if (kept->readFrom != start.kept)
        return { nullptr, true };
    const ServerHistory read = history ? ServerHistory {} : HistoryOf(scriptHash);
    const ServerHistory& listed = history ? *history : read;
    // A spend of a kept coin is newer than the kept view: listed since, in a block above each of
    // its coins or unconfirmed.
    std::int64_t keptHeight = 0;
    for (const auto& coin : kept->unspent)
        keptHeight = std::max(keptHeight, coin.height);
    std::set<std::pair<std::string, std::int64_t>> spentByListed;
    for (const auto& entry : listed) {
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
        if (spentByListed.count({ coin.tx_hash, coin.tx_pos }) == 0 && NodeKnows(coin.tx_hash))
            return { "a coin of the wallet is missing from it with no spend of it known" };
    }
    return {};
}

} // namespace kalvren
