#include "accounts/OwnBroadcasts.h"

#include "bitcoin/Codecs.h"
#include "common/Log.h"

#include <algorithm>

namespace kalvren {

void OwnBroadcasts::NoteListed(const std::vector<BtcUtxoWithType>& listed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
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
    return m_broadcasts.empty();
}

std::vector<std::string> OwnBroadcasts::Txids() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> txids;
    for (const Broadcast& broadcast : m_broadcasts)
        txids.push_back(broadcast.txid);
    return txids;
}

void OwnBroadcasts::Release(const std::vector<std::string>& settled, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto released = [&](const Broadcast& broadcast) {
        if (std::find(settled.begin(), settled.end(), broadcast.txid) != settled.end())
            return true;
        if (now - broadcast.sent < kUnseenBound)
            return false;
        KLOG(log::Accounts, log::warning) << "The Electrum server has not shown the broadcast " << broadcast.txid
                                          << " within " << kUnseenBound.count() << " minutes; its outputs are released";
        return true;
    };
    m_broadcasts.erase(std::remove_if(m_broadcasts.begin(), m_broadcasts.end(), released), m_broadcasts.end());
}

std::vector<BtcUtxoWithType> OwnBroadcasts::Unspent(std::vector<BtcUtxoWithType> listed) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto spentByBroadcast = [&](const BtcUtxoWithType& utxo) {
        return std::any_of(m_broadcasts.begin(), m_broadcasts.end(),
            [&](const Broadcast& broadcast) { return broadcast.spent.count({ utxo.tx_hash, utxo.tx_pos }) > 0; });
    };
    listed.erase(std::remove_if(listed.begin(), listed.end(), spentByBroadcast), listed.end());
    for (const auto& broadcast : m_broadcasts) {
        for (const auto& paid : broadcast.paid) {
            const bool known = std::any_of(listed.begin(), listed.end(),
                [&](const BtcUtxoWithType& utxo) { return utxo.tx_hash == paid.tx_hash && utxo.tx_pos == paid.tx_pos; });
            if (!known && !spentByBroadcast(paid))
                listed.push_back(paid);
        }
    }
    std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
    return listed;
}

core::api::Balance OwnBroadcasts::Balance(core::api::Balance listed) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& broadcast : m_broadcasts) {
        for (const auto& [key, value] : broadcast.spent)
            listed.unconfirmed -= value;
        for (const auto& paid : broadcast.paid)
            listed.unconfirmed += paid.value;
    }
    return listed;
}

} // namespace kalvren
