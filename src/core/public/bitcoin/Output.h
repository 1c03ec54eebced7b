#pragma once

#include "bitcoin/Script.h"

#include <cstdint>
#include <vector>

namespace kalvren::bitcoin {

// A transaction output: an amount in satoshi and the script that locks it.
class Output {
public:
    Output() = default;
    Output(std::uint64_t value, Script script) : m_value(value), m_script(std::move(script)) {}

    std::uint64_t GetValue() const { return m_value; }
    const Script& GetScript() const { return m_script; }

    // The value, then the script with its length.
    std::vector<std::uint8_t> Serialize() const;
    // Appends the serialization to `out`.
    void AppendTo(std::vector<std::uint8_t>& out) const;

private:
    std::uint64_t m_value = 0;
    Script m_script;
};

} // namespace kalvren::bitcoin
