#include "bitcoin/Uint256.h"

#include <stdexcept>

namespace kalvren::bitcoin {

Uint256::Uint256(std::uint64_t value)
{
    m_limbs[0] = static_cast<std::uint32_t>(value);
    m_limbs[1] = static_cast<std::uint32_t>(value >> 32);
}

Uint256 Uint256::FromHash(const crypto::Hash256& hash)
{
    Uint256 number;
    for (std::size_t i = 0; i < hash.size(); ++i)
        number.m_limbs[i / 4] |= static_cast<std::uint32_t>(hash[i]) << (8 * (i % 4));
    return number;
}

bool Uint256::operator<(const Uint256& other) const
{
    for (std::size_t i = m_limbs.size(); i-- > 0;) {
        if (m_limbs[i] != other.m_limbs[i])
            return m_limbs[i] < other.m_limbs[i];
    }
    return false;
}

Uint256 Uint256::operator+(const Uint256& other) const
{
    Uint256 sum;
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < m_limbs.size(); ++i) {
        const std::uint64_t limb = carry + m_limbs[i] + other.m_limbs[i];
        sum.m_limbs[i] = static_cast<std::uint32_t>(limb);
        carry = limb >> 32;
    }
    return sum;
}

Uint256 Uint256::operator-(const Uint256& other) const { return *this + (~other + Uint256(1)); }

Uint256 Uint256::operator~() const
{
    Uint256 inverse;
    for (std::size_t i = 0; i < m_limbs.size(); ++i)
        inverse.m_limbs[i] = ~m_limbs[i];
    return inverse;
}

Uint256 Uint256::operator<<(unsigned shift) const
{
    Uint256 shifted;
    const unsigned limbs = shift / 32;
    const unsigned bits = shift % 32;
    for (std::size_t i = m_limbs.size(); i-- > limbs;) {
        std::uint64_t limb = static_cast<std::uint64_t>(m_limbs[i - limbs]) << bits;
        if (bits != 0 && i - limbs > 0)
            limb |= m_limbs[i - limbs - 1] >> (32 - bits);
        shifted.m_limbs[i] = static_cast<std::uint32_t>(limb);
    }
    return shifted;
}

Uint256 Uint256::operator>>(unsigned shift) const
{
    Uint256 shifted;
    const unsigned limbs = shift / 32;
    const unsigned bits = shift % 32;
    for (std::size_t i = 0; i + limbs < m_limbs.size(); ++i) {
        std::uint64_t limb = m_limbs[i + limbs] >> bits;
        if (bits != 0 && i + limbs + 1 < m_limbs.size())
            limb |= static_cast<std::uint64_t>(m_limbs[i + limbs + 1]) << (32 - bits);
        shifted.m_limbs[i] = static_cast<std::uint32_t>(limb);
    }
    return shifted;
}

Uint256 Uint256::operator*(std::uint32_t factor) const
{
    Uint256 product;
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < m_limbs.size(); ++i) {
        const std::uint64_t limb = carry + static_cast<std::uint64_t>(m_limbs[i]) * factor;
        product.m_limbs[i] = static_cast<std::uint32_t>(limb);
        carry = limb >> 32;
    }
    return product;
}

Uint256 Uint256::operator/(const Uint256& divisor) const
{
    if (divisor.BitLength() == 0)
        throw std::domain_error("division by zero");
    Uint256 quotient;
    Uint256 remainder;
    for (unsigned bit = BitLength(); bit-- > 0;) {
        remainder = remainder << 1;
        remainder.m_limbs[0] |= (m_limbs[bit / 32] >> (bit % 32)) & 1;
        if (remainder >= divisor) {
            remainder = remainder - divisor;
            quotient.m_limbs[bit / 32] |= 1u << (bit % 32);
        }
    }
    return quotient;
}

unsigned Uint256::BitLength() const
{
    for (std::size_t i = m_limbs.size(); i-- > 0;) {
        for (unsigned bit = 32; bit-- > 0;) {
            if ((m_limbs[i] >> bit) & 1)
                return static_cast<unsigned>(i) * 32 + bit + 1;
        }
    }
    return 0;
}

std::uint64_t Uint256::Low64() const { return (static_cast<std::uint64_t>(m_limbs[1]) << 32) | m_limbs[0]; }

std::string Uint256::ToHex() const
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = m_limbs.size(); i-- > 0;) {
        for (int nibble = 7; nibble >= 0; --nibble)
            text += kDigits[(m_limbs[i] >> (4 * nibble)) & 0xf];
    }
    return text;
}

} // namespace kalvren::bitcoin
