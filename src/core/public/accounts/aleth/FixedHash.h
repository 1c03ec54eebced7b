#pragma once

#include "accounts/aleth/Common.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace dev {

// Exactly N bytes held by value: hashes, addresses, keys and signatures. All zero by default.
template <unsigned N>
class FixedHash {
public:
    // The unsigned number of N bytes that the array converts to and from, big-endian.
    using Arith = boost::multiprecision::number<boost::multiprecision::cpp_int_backend<N * 8, N * 8,
        boost::multiprecision::unsigned_magnitude, boost::multiprecision::unchecked, void>>;

    static constexpr std::size_t size = N;

    FixedHash() { m_data.fill(0); }

    // Takes the bytes only when there are exactly N of them; anything else gives all zero.
    explicit FixedHash(bytesConstRef data)
        : FixedHash()
    {
        if (data.size() == N)
            std::copy(data.begin(), data.end(), m_data.begin());
    }
    explicit FixedHash(bytes const& data)
        : FixedHash(bytesConstRef(data))
    {
    }

    // Byte 0 is the most significant byte of the number.
    explicit FixedHash(Arith const& number) { toBigEndian(number, ref()); }
    explicit operator Arith() const { return fromBigEndian<Arith>(ref()); }

    bool operator==(FixedHash const& other) const { return m_data == other.m_data; }
    bool operator!=(FixedHash const& other) const { return m_data != other.m_data; }
    // Byte-wise unsigned comparison: the order of the big-endian numbers.
    bool operator<(FixedHash const& other) const { return m_data < other.m_data; }

    // True when any byte is non-zero; `!hash` is the zero test.
    explicit operator bool() const
    {
        return std::any_of(m_data.begin(), m_data.end(), [](byte value) { return value != 0; });
    }

    byte& operator[](std::size_t index) { return m_data[index]; }
    byte operator[](std::size_t index) const { return m_data[index]; }

    byte* data() { return m_data.data(); }
    byte const* data() const { return m_data.data(); }
    byte* begin() { return m_data.data(); }
    byte* end() { return m_data.data() + N; }
    byte const* begin() const { return m_data.data(); }
    byte const* end() const { return m_data.data() + N; }

    bytesRef ref() { return { m_data.data(), N }; }
    bytesConstRef ref() const { return { m_data.data(), N }; }
    bytes asBytes() const { return { m_data.begin(), m_data.end() }; }

private:
    std::array<byte, N> m_data;
};

} // namespace dev
