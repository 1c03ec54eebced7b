#pragma once

#include "crypto/Hashes.h"

#include <array>
#include <cstdint>
#include <string>

namespace kalvren::bitcoin {

// An unsigned 256-bit number for proof-of-work targets and chain work. Arithmetic wraps modulo
// 2^256, as the targets' bounds never reach it.
class Uint256 {
public:
    Uint256() = default;
    explicit Uint256(std::uint64_t value);

    // A hash read as a number, its first byte least significant (how a header's hash is compared
    // with its target).
    static Uint256 FromHash(const crypto::Hash256& hash);

    bool operator==(const Uint256& other) const { return m_limbs == other.m_limbs; }
    bool operator!=(const Uint256& other) const { return !(*this == other); }
    bool operator<(const Uint256& other) const;
    bool operator>(const Uint256& other) const { return other < *this; }
    bool operator<=(const Uint256& other) const { return !(other < *this); }
    bool operator>=(const Uint256& other) const { return !(*this < other); }

    Uint256 operator+(const Uint256& other) const;
    Uint256 operator-(const Uint256& other) const;
    Uint256 operator~() const;
    Uint256 operator<<(unsigned shift) const;
    Uint256 operator>>(unsigned shift) const;
    Uint256 operator*(std::uint32_t factor) const;
    // Truncating division; throws std::domain_error for a zero divisor.
    Uint256 operator/(const Uint256& divisor) const;

    // The number of significant bits: 0 for zero.
    unsigned BitLength() const;
    std::uint64_t Low64() const;
    // 64 lower-case hex digits, most significant first.
    std::string ToHex() const;

private:
    // Least significant first.
    std::array<std::uint32_t, 8> m_limbs {};
};

} // namespace kalvren::bitcoin
