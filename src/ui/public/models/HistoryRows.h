#pragma once

#include "history/AddressHistoryEntry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kalvren::models {

// The merged history of every account in the order the history table shows it. An entry is
// known by its transaction hash, its currency and its position among the entries of that
// transaction and currency within the list that brought it, as the database keys it: one
// transaction's Ether fee and token transfer, or two outputs of one send, stay apart. Entries
// are never removed.
//
// Order: entries without a time stamp (0) first, in the order they came; then the others,
// newest first. Sorting is stable, so entries of equal time keep their places across merges.
//
// Plain data: one thread at a time.
class HistoryRows {
public:
    // Takes in the entries of one list: a known entry is overwritten in place, a new one goes
    // after the held rows. Returns how many were new. Call Sort afterwards.
    std::size_t Merge(core::AddressHistory history);
    // Takes in the rows of `other` that are not known here, in `other`'s order, after the held
    // rows; known ones stay as they are. Returns how many were new. Call Sort afterwards.
    std::size_t MergeKeepingKnown(HistoryRows&& other);
    void Sort();

    std::size_t Size() const { return m_order.size(); }
    bool Empty() const { return m_order.empty(); }
    // `row` below Size().
    const core::AddressHistoryEntry& At(std::size_t row) const { return m_entries[m_order[row]].entry; }

private:
    struct Key {
        std::string hash;
        std::string currency;
        std::int64_t position;
        bool operator==(const Key& other) const
        {
            return position == other.position && hash == other.hash && currency == other.currency;
        }
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    struct Held {
        core::AddressHistoryEntry entry;
        std::int64_t position;
    };

    // Adds or updates one entry; whether it was new.
    bool Put(core::AddressHistoryEntry entry, std::int64_t position, bool keepKnown);

    // In arrival order; rows refer to them by index, so a sort moves indexes only.
    std::vector<Held> m_entries;
    std::unordered_map<Key, std::size_t, KeyHash> m_indexOf;
    // The index of the entry each row shows.
    std::vector<std::size_t> m_order;
};

} // namespace kalvren::models
