#pragma once

#include "accounts/aleth/Common.h"
#include "accounts/aleth/FixedHash.h"

#include <cstddef>
#include <ostream>
#include <string>

namespace dev {

// Reads one RLP item in place, without copying: its kind, its size, the items of a list and
// conversions to numbers, addresses, bytes and text. The caller keeps the bytes alive while
// the item and anything read from it are used. Malformed input raises an RLPException
// (BadRLP, BadCast, OversizeRLP, UndersizeRLP); no read goes past the data given.
class RLP {
public:
    // Flags, combined into an int.
    using Strictness = int;
    static constexpr Strictness AllowNonCanonical = 1; // integers need not be canonical
    static constexpr Strictness ThrowOnError = 4;      // raise instead of giving a null, zero or empty result
    static constexpr Strictness RejectOversize = 8;    // data longer than the item, payload longer than the target
    static constexpr Strictness RejectUndersize = 16;  // data shorter than the item, address payload too short

    class iterator {
    public:
        iterator& operator++();
        RLP operator*() const;
        bool operator==(iterator const& other) const { return m_current == other.m_current; }
        bool operator!=(iterator const& other) const { return !(*this == other); }

    private:
        friend class RLP;
        iterator(bytesConstRef current, std::size_t remaining)
            : m_current(current)
            , m_remaining(remaining)
        {
        }

        bytesConstRef m_current;
        std::size_t m_remaining;
    };

    // The null item.
    RLP() = default;
    // Wraps `data`, which starts at the item's first byte, and applies the size checks of `strictness`.
    explicit RLP(bytesConstRef data, Strictness strictness = ThrowOnError | RejectOversize | RejectUndersize);

    bytesConstRef data() const { return m_data; }
    bool isNull() const { return m_data.size() == 0; }
    bool isData() const { return !isNull() && m_data[0] < 0xc0; }
    bool isList() const { return !isNull() && m_data[0] >= 0xc0; }
    bool isEmpty() const { return !isNull() && (m_data[0] == 0x80 || m_data[0] == 0xc0); }

    // The encoded size of the item (header and payload).
    std::size_t actualSize() const;
    // The payload length, after checking the header.
    std::size_t length() const;
    // Raises BadRLP for the null item and for a single byte below 0x80 written in the long way.
    void requireGood() const;
    // Whether the item is a canonical integer.
    bool isInt() const;
    // The payload; raises BadRLP when it does not fit in the data.
    bytesConstRef payload() const;

    // The number of items of a list; 0 for anything else.
    std::size_t items() const;
    // The item at `position` of the payload, or the null item past the last. Reading positions
    // in ascending order costs one step each; going back restarts from the first item.
    RLP operator[](std::size_t position) const;
    iterator begin() const;
    iterator end() const;

    u256 toInt(Strictness flags = ThrowOnError | RejectOversize) const;
    FixedHash<20> toHash(Strictness flags = ThrowOnError | RejectOversize | RejectUndersize) const;
    bytes toBytes(Strictness flags = ThrowOnError) const;
    std::string toString(Strictness flags = ThrowOnError) const;

private:
    std::size_t payloadOffset() const;
    std::size_t longLength(std::size_t lengthBytes) const;

    bytesConstRef m_data;
    // Cache of the last item fetched by position.
    mutable std::size_t m_lastIndex = static_cast<std::size_t>(-1);
    mutable std::size_t m_lastEnd = 0;
    mutable bytesConstRef m_lastItem;
};

// The item as text for diagnostics: integers in hex, other data quoted, lists in brackets;
// deeper than 64 enclosing lists prints "<max-depth-reached>".
std::ostream& operator<<(std::ostream& out, RLP const& item);

} // namespace dev
