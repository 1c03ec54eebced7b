#include "models/HistoryRows.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace kalvren::models {

std::size_t HistoryRows::KeyHash(const core::AddressHistoryEntry& entry)
{
    const std::hash<std::string> text;
    return text(entry.tx_hash) * 31 + text(entry.currency_name);
}

std::size_t HistoryRows::WithPosition(std::size_t keyHash, std::int64_t position)
{
    return keyHash * 31 + static_cast<std::size_t>(position);
}

std::size_t HistoryRows::Find(std::size_t hash, const core::AddressHistoryEntry& entry, std::int64_t position) const
{
    const auto [first, last] = m_indexOf.equal_range(hash);
    for (auto candidate = first; candidate != last; ++candidate) {
        const std::size_t index = candidate->second;
        if (m_slots[index].position == position && m_entries[index].tx_hash == entry.tx_hash
            && m_entries[index].currency_name == entry.currency_name)
            return index;
    }
    return kNone;
}

HistoryRows::Place HistoryRows::Locate(const core::AddressHistoryEntry& entry, std::uint64_t merge)
{
    // The list's first entry of a transaction and currency takes position 0 and keeps the count
    // there for the others.
    const std::size_t keyHash = KeyHash(entry);
    const std::size_t firstHash = WithPosition(keyHash, 0);
    const std::size_t first = Find(firstHash, entry, 0);
    if (first == kNone || m_slots[first].mergedBy != merge)
        return Place { first, 0, firstHash };
    const std::int64_t position = m_slots[first].nextPosition++;
    const std::size_t hash = WithPosition(keyHash, position);
    return Place { Find(hash, entry, position), position, hash };
}

void HistoryRows::Index(std::size_t index, std::int64_t position, std::size_t hash, std::uint64_t mergedBy)
{
    m_slots.push_back(Slot { position, mergedBy, 1 });
    m_indexOf.emplace(hash, index);
    m_order.push_back(index);
}

std::size_t HistoryRows::Merge(core::AddressHistory&& history)
{
    if (!m_entries.empty())
        return MergeEntries(history);
    const std::uint64_t merge = ++m_merges;
    // The first fill takes the list as it stands: no two entries of one list share a key.
    m_entries = std::move(history);
    m_slots.reserve(m_entries.size());
    m_order.reserve(m_entries.size());
    m_indexOf.reserve(m_entries.size());
    for (std::size_t index = 0; index < m_entries.size(); ++index) {
        const Place place = Locate(m_entries[index], merge);
        Index(index, place.position, place.hash, merge);
    }
    return m_entries.size();
}

std::size_t HistoryRows::Merge(const core::AddressHistory& history)
{
    return m_entries.empty() ? Merge(core::AddressHistory(history)) : MergeEntries(history);
}

template <typename History> std::size_t HistoryRows::MergeEntries(History& history)
{
    const std::uint64_t merge = ++m_merges;
    std::size_t added = 0;
    // std::move of a const list's entry copies it.
    for (auto& entry : history) {
        const Place place = Locate(entry, merge);
        if (place.known == kNone) {
            m_entries.push_back(std::move(entry));
            Index(m_entries.size() - 1, place.position, place.hash, merge);
            ++added;
            continue;
        }
        // A history pass brings back every entry of the account, most of them unchanged.
        if (!(m_entries[place.known] == entry))
            m_entries[place.known] = std::move(entry);
        m_slots[place.known].mergedBy = merge;
        m_slots[place.known].nextPosition = 1;
    }
    return added;
}

std::size_t HistoryRows::MergeKeepingKnown(HistoryRows&& other)
{
    std::size_t added = 0;
    for (const std::size_t index : other.m_order) {
        core::AddressHistoryEntry& entry = other.m_entries[index];
        const std::int64_t position = other.m_slots[index].position;
        const std::size_t hash = WithPosition(KeyHash(entry), position);
        if (Find(hash, entry, position) != kNone)
            continue;
        m_entries.push_back(std::move(entry));
        Index(m_entries.size() - 1, position, hash, 0);
        ++added;
    }
    return added;
}

void HistoryRows::Drop(std::size_t row)
{
    // The entry stays in m_entries, known under no key: the indexes of the others hold.
    const std::size_t index = m_order[row];
    const auto [first, last]
        = m_indexOf.equal_range(WithPosition(KeyHash(m_entries[index]), m_slots[index].position));
    const auto known = std::find_if(first, last, [index](const auto& item) { return item.second == index; });
    if (known != last)
        m_indexOf.erase(known);
    m_order.erase(m_order.begin() + static_cast<std::ptrdiff_t>(row));
}

void HistoryRows::Sort()
{
    // Undated entries rank before every dated one; negative times are dated, and oldest.
    const auto before = [this](std::size_t left, std::size_t right) {
        const std::int64_t leftTime = m_entries[left].timestamp;
        const std::int64_t rightTime = m_entries[right].timestamp;
        if (leftTime == 0 || rightTime == 0)
            return leftTime == 0 && rightTime != 0;
        return leftTime > rightTime;
    };
    // A stable sort leaves rows in order where they are.
    if (!std::is_sorted(m_order.begin(), m_order.end(), before))
        std::stable_sort(m_order.begin(), m_order.end(), before);
}

} // namespace kalvren::models
