#pragma once

#include "crypto/Hashes.h"

#include <cstdint>
#include <vector>

namespace kalvren::bitcoin {

// The output an input spends: the transaction's hash in internal byte order (as hashed, the
// reverse of the hex that explorers and Electrum show) and the output's index.
class OutPoint {
public:
    OutPoint() = default;
    OutPoint(const crypto::Hash256& hash, std::uint32_t index) : m_hash(hash), m_index(index) {}

    const crypto::Hash256& GetHash() const { return m_hash; }
    std::uint32_t GetIndex() const { return m_index; }

    // 32 hash bytes then the index, 36 bytes.
    std::vector<std::uint8_t> Serialize() const;
    // Appends the serialization to `out`.
    void AppendTo(std::vector<std::uint8_t>& out) const;

    bool operator==(const OutPoint& other) const { return m_hash == other.m_hash && m_index == other.m_index; }
    bool operator!=(const OutPoint& other) const { return !(*this == other); }
    bool operator<(const OutPoint& other) const
    {
        return m_hash != other.m_hash ? m_hash < other.m_hash : m_index < other.m_index;
    }

private:
    crypto::Hash256 m_hash {};
    std::uint32_t m_index = 0;
};

} // namespace kalvren::bitcoin
