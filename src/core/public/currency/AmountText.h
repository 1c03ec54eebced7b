#pragma once

#include "currency/CurrencyUnit.h"
#include "common/Decimal.h"
#include "common/Numbers.h"

#include <optional>
#include <string>

// Decimal texts of amounts and rates: fixed notation, then the zeros at the end of the
// fraction cut, and the separator too when nothing follows it ("0.0000235", "1", "0").
namespace kalvren::core {

// `value` rounded to `digits` places after the point (a negative count counts as 0).
std::string FormatDecimal(const float100_t& value, int digits);

// `value` cut down (towards minus infinity) to `digits` places after the point (a negative
// count counts as 0), written as FormatDecimal writes it. Every balance the screens show goes
// through it: a shown balance is never more than the one held.
std::string FormatDecimalDown(const float100_t& value, int digits);

// An amount in base units as whole coins of `unit`, with `digits` places after the point or,
// when `digits` is negative, the unit's decimals. A unit without a scale (the null unit) gives "0".
std::string FormatAmount(const uint256_t& amount, const api::CurrencyUnit& unit, int digits);

// A decimal text as a finite number; nothing for a text the decimal reader refuses and for the
// infinities and not-a-number texts it accepts. Never throws: amounts come from other clients.
std::optional<float100_t> ParseDecimal(const std::string& text);

} // namespace kalvren::core
