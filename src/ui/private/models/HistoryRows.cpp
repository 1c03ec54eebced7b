#include "models/HistoryRows.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace kalvren::models {

std::size_t HistoryRows::KeyHash::operator()(const Key& key) const
{
    const std::hash<std::string> text;
    return (text(key.hash) * 31 + text(key.currency)) * 31 + static_cast<std::size_t>(key.position);
}

std::size_t HistoryRows::Merge(core::AddressHistory history)
{
    // Positions count the entries of each transaction and currency in this list.
    std::unordered_map<Key, std::int64_t, KeyHash> nextPosition;
    nextPosition.reserve(history.size());
    std::size_t added = 0;
    for (core::AddressHistoryEntry& entry : history) {
        std::int64_t& position = nextPosition[Key { entry.tx_hash, entry.currency_name, 0 }];
        added += Put(std::move(entry), position++, false) ? 1 : 0;
    }
    return added;
}

std::size_t HistoryRows::MergeKeepingKnown(HistoryRows&& other)
{
    std::size_t added = 0;
    for (const std::size_t index : other.m_order) {
        Held& held = other.m_entries[index];
        added += Put(std::move(held.entry), held.position, true) ? 1 : 0;
    }
    return added;
}

bool HistoryRows::Put(core::AddressHistoryEntry entry, std::int64_t position, bool keepKnown)
{
    const auto [found, isNew]
        = m_indexOf.try_emplace(Key { entry.tx_hash, entry.currency_name, position }, m_entries.size());
    if (!isNew) {
        if (!keepKnown)
            m_entries[found->second].entry = std::move(entry);
        return false;
    }
    m_entries.push_back(Held { std::move(entry), position });
    m_order.push_back(found->second);
    return true;
}

void HistoryRows::Sort()
{
    // Undated entries rank before every dated one; negative times are dated, and oldest.
    std::stable_sort(m_order.begin(), m_order.end(), [this](std::size_t left, std::size_t right) {
        const std::int64_t leftTime = m_entries[left].entry.timestamp;
        const std::int64_t rightTime = m_entries[right].entry.timestamp;
        if (leftTime == 0 || rightTime == 0)
            return leftTime == 0 && rightTime != 0;
        return leftTime > rightTime;
    });
}

} // namespace kalvren::models
