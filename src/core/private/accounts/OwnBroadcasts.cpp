/*
 * Corrects an Electrum server's view of an account by the account's own broadcasts, giving its
 * spendable coins and its balance. Add records what a transaction takes and pays, with input
 * values from NoteListed or from earlier broadcasts, so the list has to be noted first. Release
 * stamps a broadcast with a mark, and Unspent and Applied compare it with the view's readFrom to
 * decide whether the broadcast still has to be counted in. Public methods that touch the shared
 * state take m_mutex, which is not recursive, so the private helpers rely on their caller's lock.
 */
#include "accounts/OwnBroadcasts.h"

#include "accounts/ElectrumReads.h"
#include "bitcoin/Codecs.h"
#include "common/Log.h"

#include <algorithm>
#include <set>

namespace kalvren {
namespace {

// The view's confirmed figure, at most what its proven coins hold that `spent` does not take, and
// at most `total` (none when the total is below zero).
template <typename Spent>
uint256_t ConfirmedPart(const OwnBroadcasts::ServerView& view, const int256_t& total, const Spent& spent)
{
    // Takes the smallest of three figures: with 100 confirmed by the server, 70 in proven unspent
    // coins and a total of 90, the result is 70.
    int256_t held = 0;
    // ProvenPart passes its view on with repeats still in it, so an output listed twice must be
    // counted once here.
    std::set<std::pair<std::string, std::int64_t>> counted;
    for (const auto& coin : view.unspent) {
        if (coin.height > 0 && view.proven.count({ coin.tx_hash, coin.height }) > 0
            && counted.insert({ coin.tx_hash, coin.tx_pos }).second && !spent(std::make_pair(coin.tx_hash, coin.tx_pos)))
            held += coin.value;
    }
    const int256_t confirmed = std::min({ int256_t(std::max<std::int64_t>(view.balance.confirmed, 0)), held, total });
    return confirmed > 0 ? uint256_t(confirmed) : uint256_t(0);
}

} // namespace

void OwnBroadcasts::NoteListed(const std::vector<BtcUtxoWithType>& listed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The list replaces the previous one. An input whose coin has left the list is then recognised
    // only if an earlier broadcast paid it.
    m_listedValues.clear();
    for (const auto& utxo : listed)
        m_listedValues[{ utxo.tx_hash, utxo.tx_pos }] = utxo.value;
}

void OwnBroadcasts::Add(const bitcoin::Transaction& transaction, const bitcoin::Script& ownScript, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Broadcast broadcast { bitcoin::EncodeHash(transaction.Hash()), now, {}, {} };
    for (const auto& input : transaction.GetInputs()) {
        const auto& outPoint = input.GetPreviousOutput();
        const OutputKey key { bitcoin::EncodeHash(outPoint.GetHash()), outPoint.GetIndex() };
        // An output of an earlier broadcast not yet listed counts as the account's too.
        const auto value = m_listedValues.find(key);
        if (value != m_listedValues.end()) {
            broadcast.spent.emplace(key, value->second);
            continue;
        }
        for (const auto& earlier : m_broadcasts) {
            for (const auto& paid : earlier.paid) {
                if (paid.tx_hash == key.first && paid.tx_pos == key.second)
                    broadcast.spent.emplace(key, paid.value);
            }
        }
    }
    const auto& outputs = transaction.GetOutputs();
    for (std::size_t index = 0; index < outputs.size(); ++index) {
        if (outputs[index].GetScript() == ownScript) {
            broadcast.paid.push_back({ static_cast<std::int64_t>(index), static_cast<std::int64_t>(outputs[index].GetValue()),
                broadcast.txid, 0, TxoutType::WITNESS_V0_KEYHASH });
        }
    }
    if (broadcast.spent.empty() && broadcast.paid.empty())
        return;
    m_broadcasts.push_back(std::move(broadcast));
}

bool OwnBroadcasts::Empty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Released broadcasts remain in the vector, so its own emptiness would not answer this.
    return std::none_of(m_broadcasts.begin(), m_broadcasts.end(), [](const Broadcast& broadcast) { return broadcast.released == 0; });
}

std::vector<std::string> OwnBroadcasts::Txids() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> txids;
    for (const Broadcast& broadcast : m_broadcasts) {
        if (broadcast.released == 0)
            txids.push_back(broadcast.txid);
    }
    return txids;
}

OwnBroadcasts::Mark OwnBroadcasts::Now()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first mark is 1, which leaves 0 free to mean "not released" in a broadcast.
    return ++m_marks;
}

bool OwnBroadcasts::Names(const std::vector<Coin>& unspent, const std::vector<std::string>& history, const Broadcast& broadcast)
{
    return Holds(history, broadcast.txid)
        || std::any_of(unspent.begin(), unspent.end(), [&](const Coin& output) { return output.tx_hash == broadcast.txid; });
}

std::vector<std::string> OwnBroadcasts::NamedBy(const ServerView& view) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> named;
    for (const Broadcast& broadcast : m_broadcasts) {
        if (broadcast.released == 0 && Names(view.unspent, view.history, broadcast))
            named.push_back(broadcast.txid);
    }
    return named;
}

void OwnBroadcasts::Release(const std::vector<std::string>& listed, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Broadcasts released in one call share one mark. If m_marks is 4 they get 5: a view read from
    // 4 still has them applied, while the next Now() gives 6 and a view read from there is taken
    // to include them.
    const Mark release = m_marks + 1;
    for (Broadcast& broadcast : m_broadcasts) {
        if (broadcast.released == 0 && Holds(listed, broadcast.txid)) {
            broadcast.released = release;
            m_marks = release;
        }
    }
    // Runs after the loop above, so a broadcast listed in this very call is kept even when its
    // time is up. Released ones are exempt because their spent coins must stay excluded.
    const auto unseen = [&](const Broadcast& broadcast) {
        if (broadcast.released != 0 || now - broadcast.sent < kUnseenBound)
            return false;
        KLOG(log::Accounts, log::warning) << "The Electrum server has not shown the broadcast " << broadcast.txid
                                          << " within " << kUnseenBound.count() << " minutes; its outputs are released";
        return true;
    };
    // Erasing a broadcast also drops its record of spent coins, so Unspent can offer those again.
    m_broadcasts.erase(std::remove_if(m_broadcasts.begin(), m_broadcasts.end(), unseen), m_broadcasts.end());
}

void OwnBroadcasts::Forget(const std::vector<std::string>& unknown)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_broadcasts.erase(std::remove_if(m_broadcasts.begin(), m_broadcasts.end(),
                           [&](const Broadcast& broadcast) { return Holds(unknown, broadcast.txid); }),
        m_broadcasts.end());
}

bool OwnBroadcasts::SpentByBroadcast(const OutputKey& key) const
{
    // Released broadcasts count too, whatever their mark.
    return std::any_of(m_broadcasts.begin(), m_broadcasts.end(), [&](const Broadcast& broadcast) { return broadcast.spent.count(key) > 0; });
}

std::vector<std::string> OwnBroadcasts::RelistedBy(const std::vector<Coin>& unspent, const std::vector<std::string>& history) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> relisted;
    for (const Broadcast& broadcast : m_broadcasts) {
        const bool listsASpentCoin = std::any_of(unspent.begin(), unspent.end(),
            [&](const Coin& output) { return broadcast.spent.count({ output.tx_hash, output.tx_pos }) > 0; });
        // A tracked broadcast the server does not name yet is left out: listing its inputs is then
        // ordinary lag, not a contradiction.
        if (listsASpentCoin && (broadcast.released != 0 || Names(unspent, history, broadcast)))
            relisted.push_back(broadcast.txid);
    }
    return relisted;
}

std::vector<OwnBroadcasts::Coin> OwnBroadcasts::MissingFromKept(const std::vector<Coin>& unspent) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Coin> missing;
    if (!m_kept)
        return missing;
    for (const Coin& kept : m_kept->unspent) {
        // Height is not compared, so a coin that moved from the mempool into a block is not
        // missing.
        const bool listed = std::any_of(unspent.begin(), unspent.end(),
            [&](const Coin& output) { return output.tx_hash == kept.tx_hash && output.tx_pos == kept.tx_pos; });
        if (!listed && !SpentByBroadcast({ kept.tx_hash, kept.tx_pos }))
            missing.push_back(kept);
    }
    return missing;
}

std::optional<OwnBroadcasts::ServerView> OwnBroadcasts::Kept() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kept;
}

std::vector<BtcUtxoWithType> OwnBroadcasts::Unspent(std::vector<BtcUtxoWithType> listed, Mark readFrom) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    listed.erase(std::remove_if(listed.begin(), listed.end(),
                     [&](const BtcUtxoWithType& utxo) { return SpentByBroadcast({ utxo.tx_hash, utxo.tx_pos }); }),
        listed.end());
    for (const auto& broadcast : m_broadcasts) {
        // A list read from mark 6 already reflects a release at 5; one read from 4 does not, and
        // gets the outputs added.
        if (broadcast.released != 0 && broadcast.released <= readFrom)
            continue;
        for (const auto& paid : broadcast.paid) {
            const bool known = std::any_of(listed.begin(), listed.end(),
                [&](const BtcUtxoWithType& utxo) { return utxo.tx_hash == paid.tx_hash && utxo.tx_pos == paid.tx_pos; });
            // Change that a later broadcast has already spent must not be offered.
            if (!known && !SpentByBroadcast({ paid.tx_hash, paid.tx_pos }))
                listed.push_back(paid);
        }
    }
    // Coins of equal value keep their order, the server's before those added here.
    std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
    return listed;
}

core::api::Balance OwnBroadcasts::Applied(const ServerView& view) const
{
    std::map<OutputKey, std::int64_t> listed;
    for (const auto& output : view.unspent)
        listed.emplace(OutputKey { output.tx_hash, output.tx_pos }, output.value);
    // Those released before the view was read are in it.
    std::vector<const Broadcast*> pending;
    for (const Broadcast& broadcast : m_broadcasts) {
        if (broadcast.released == 0 || broadcast.released > view.readFrom)
            pending.push_back(&broadcast);
    }
    // Looks at pending broadcasts only, unlike SpentByBroadcast, since the view's figures already
    // reflect the others.
    const auto spentByPending = [&](const OutputKey& key) {
        return std::any_of(pending.begin(), pending.end(), [&](const Broadcast* broadcast) { return broadcast->spent.count(key) > 0; });
    };
    int256_t total = int256_t(view.balance.confirmed) + view.balance.unconfirmed;
    // Two broadcasts spending one output (a replacement) take it once.
    std::set<OutputKey> taken;
    // Say the server reports 100 confirmed in one listed coin, and a pending broadcast spends it
    // and pays 60 back. The total goes 100 - 100 + 60 = 60, and as the only proven coin is spent,
    // the result is 0 confirmed and 60 unconfirmed.
    for (const Broadcast* broadcast : pending) {
        for (const auto& spent : broadcast->spent) {
            const auto output = listed.find(spent.first);
            if (output != listed.end() && taken.insert(spent.first).second)
                total -= output->second;
        }
        // Skips only the payments, which the server's figures then contain; inputs still listed
        // have come off above even for a named broadcast.
        if (Names(view.unspent, view.history, *broadcast))
            continue;
        for (const auto& paid : broadcast->paid) {
            const OutputKey key { paid.tx_hash, paid.tx_pos };
            // Change of one pending broadcast spent by another enters neither sum: it is not added
            // here, and was not subtracted above because the list lacks it.
            if (listed.count(key) == 0 && !spentByPending(key))
                total += paid.value;
        }
    }
    const uint256_t confirmed = ConfirmedPart(view, total, spentByPending);
    return { confirmed, total - int256_t(confirmed) };
}

core::api::Balance OwnBroadcasts::ProvenPart(const ServerView& view)
{
    const int256_t total = int256_t(view.balance.confirmed) + view.balance.unconfirmed;
    return { ConfirmedPart(view, total, [](const OutputKey&) { return false; }), 0 };
}

core::api::Balance OwnBroadcasts::Take(ServerView view)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A view read before the kept one, taken late, gives way to it.
    if (m_kept && view.readFrom < m_kept->readFrom)
        return Applied(*m_kept);
    view.unspent = WithoutRepeatedOutputs(std::move(view.unspent));
    // Keeps the server's view without the broadcasts applied. Storing the corrected balance
    // instead would make the next call to Applied count them again.
    m_kept = std::move(view);
    return Applied(*m_kept);
}

std::optional<core::api::Balance> OwnBroadcasts::LastTaken() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_kept)
        return std::nullopt;
    // Computed afresh on each call, so broadcasts added or forgotten since Take change the result.
    return Applied(*m_kept);
}

} // namespace kalvren
