#pragma once

#include <cstdint>
#include <vector>

namespace kalvren::bitcoin {

// The witness stack of one input: the items a segwit spend hands to its script.
class Witness {
public:
    Witness() = default;
    explicit Witness(std::vector<std::vector<std::uint8_t>> items) : m_items(std::move(items)) {}

    const std::vector<std::vector<std::uint8_t>>& GetItems() const { return m_items; }
    bool IsEmpty() const { return m_items.empty(); }

    // The item count, then each item with its length.
    std::vector<std::uint8_t> Serialize() const;
    // Appends the serialization to `out`.
    void AppendTo(std::vector<std::uint8_t>& out) const;

private:
    std::vector<std::vector<std::uint8_t>> m_items;
};

} // namespace kalvren::bitcoin
