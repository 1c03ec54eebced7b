#pragma once

#include "accounts/aleth/VectorRef.h"

#include <boost/multiprecision/cpp_int.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

// The byte and number vocabulary of the Ethereum encoding.
namespace dev {

using byte = std::uint8_t;
using bytes = std::vector<byte>;
using bytesRef = vector_ref<byte>;
using bytesConstRef = vector_ref<byte const>;

// Unsigned 256-bit integer, arithmetic modulo 2^256 without overflow checks.
using u256 = boost::multiprecision::number<boost::multiprecision::cpp_int_backend<256, 256,
    boost::multiprecision::unsigned_magnitude, boost::multiprecision::unchecked, void>>;
// Signed integer of unbounded size.
using bigint = boost::multiprecision::number<boost::multiprecision::cpp_int_backend<>>;

// What a conversion does with input it cannot read.
enum class WhenError {
    ReturnEmpty = 0,
    Raise = 1,
};

// The number whose big-endian bytes are `data`; wider input keeps only what fits in `Number`
// (for fixed-width unchecked numbers: the last bytes).
template <class Number>
Number fromBigEndian(bytesConstRef data)
{
    Number result = 0;
    for (byte value : data)
        result = static_cast<Number>((result << 8) | value);
    return result;
}

// Writes `value` big-endian into exactly `out.size()` bytes, dropping higher bytes.
template <class Number>
void toBigEndian(Number value, bytesRef out)
{
    for (std::size_t i = out.size(); i-- > 0;) {
        out[i] = static_cast<byte>(value & 0xff);
        value >>= 8;
    }
}

} // namespace dev
