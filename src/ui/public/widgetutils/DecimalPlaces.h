#pragma once

#include "common/Decimal.h"

#include <QString>

// Figures shown with a fixed count of places, so that amounts read alike wherever they stand.
namespace kalvren::utils {

// Dollar amounts are shown in cents.
inline constexpr int kCentPlaces = 2;

// `value` rounded to exactly `digits` places after the point, the zeros at the end kept
// ("0.60", "2.00000000"); a count of 0 or less gives a whole number. Never "-0": a negative
// value that rounds to zero reads as zero.
QString AllPlaces(const float100_t& value, int digits);

// A dollar amount as the wallet shows one, in cents with every place kept ("0.60", "1.00").
QString Cents(const float100_t& dollars);

} // namespace kalvren::utils
