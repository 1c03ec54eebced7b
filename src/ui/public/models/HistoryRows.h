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
// leave only by Drop.
//
// Order: entries without a time stamp (0) first, in the order they came; then the others,
// newest first. Sorting is stable, so entries of equal time keep their places across merges.
//
// Plain data: one thread at a time.
class HistoryRows {
public:
    // Takes in the entries of one list: a known entry is overwritten in place when it differs,
    // a new one goes after the held rows. Returns how many were new. Call Sort afterwards. One
    // or two hash lookups per entry; a list handed over is moved from (the first fill keeps its
    // entries where they are), a list lent is copied from only where it brings something new.
    std::size_t Merge(core::AddressHistory&& history);
    std::size_t Merge(const core::AddressHistory& history);
    // Takes in the rows of `other` that are not known here, in `other`'s order, after the held
    // rows; known ones stay as they are. Returns how many were new. Call Sort afterwards.
    std::size_t MergeKeepingKnown(HistoryRows&& other);
    // Nothing to do when the rows are in order already.
    void Sort();
    // Takes the row out; the rows after it move up by one, in order. An entry of its key merged
    // later is new. `row` below Size().
    void Drop(std::size_t row);

    std::size_t Size() const { return m_order.size(); }
    bool Empty() const { return m_order.empty(); }
    // `row` below Size().
    const core::AddressHistoryEntry& At(std::size_t row) const { return m_entries[m_order[row]]; }

private:
    // What the table keeps beside each entry.
    struct Slot {
        std::int64_t position;
        // The Merge call that wrote the entry last (0 for none) and, on an entry of position 0
        // written by the running Merge, the position the list's next entry of the same
        // transaction and currency takes.
        std::uint64_t mergedBy;
        std::int64_t nextPosition;
    };
    // Where an entry of the running Merge goes: the held entry of its key (kNone for a new
    // one), its position and the hash of its key.
    struct Place {
        std::size_t known;
        std::int64_t position;
        std::size_t hash;
    };

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // The hash of the key (transaction hash, currency) without the position; WithPosition adds it.
    static std::size_t KeyHash(const core::AddressHistoryEntry& entry);
    static std::size_t WithPosition(std::size_t keyHash, std::int64_t position);
    // The index of the held entry with the key; kNone when there is none.
    std::size_t Find(std::size_t hash, const core::AddressHistoryEntry& entry, std::int64_t position) const;
    // Counts the entry among its transaction's and currency's entries in merge number `merge`.
    Place Locate(const core::AddressHistoryEntry& entry, std::uint64_t merge);
    // Makes the entry at `index` of m_entries known under its key and shows it after the held rows.
    void Index(std::size_t index, std::int64_t position, std::size_t hash, std::uint64_t mergedBy);
    // Merge into held rows; `History` is a list to move from or a const one to copy from.
    template <typename History> std::size_t MergeEntries(History& history);

    // In arrival order; rows refer to them by index, so a sort moves indexes only.
    std::vector<core::AddressHistoryEntry> m_entries;
    // One for each of m_entries.
    std::vector<Slot> m_slots;
    // Entry indexes by the hash of their key (WithPosition); the keys themselves are compared
    // in m_entries, so none is copied.
    std::unordered_multimap<std::size_t, std::size_t> m_indexOf;
    // The index of the entry each row shows.
    std::vector<std::size_t> m_order;
    // How many Merge calls ran.
    std::uint64_t m_merges = 0;
};

} // namespace kalvren::models
