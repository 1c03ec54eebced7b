#pragma once

#include <QMetaType>

#include <boost/multiprecision/cpp_dec_float.hpp>
#include <boost/multiprecision/cpp_int.hpp>

// The program's wide numbers: amounts in base units, nonces, gas values and block numbers
// are fixed-width integers; rates and amount texts are computed in 100-digit decimals.
using uint128_t = boost::multiprecision::uint128_t;
using uint256_t = boost::multiprecision::uint256_t;
using int256_t = boost::multiprecision::int256_t;
using float100_t = boost::multiprecision::cpp_dec_float_100;

Q_DECLARE_METATYPE(uint128_t)
Q_DECLARE_METATYPE(uint256_t)
