#pragma once

#include <QMetaType>

#include <boost/multiprecision/cpp_int.hpp>

// The program's wide integers: amounts in base units, nonces, gas values and block numbers.
// The 100-digit decimal of rates and amount texts lives in common/Decimal.h.
using uint128_t = boost::multiprecision::uint128_t;
using uint256_t = boost::multiprecision::uint256_t;
using int256_t = boost::multiprecision::int256_t;

Q_DECLARE_METATYPE(uint128_t)
Q_DECLARE_METATYPE(uint256_t)
