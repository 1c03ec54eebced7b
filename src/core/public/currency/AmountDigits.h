#pragma once

#include "currency/CurrencyUnit.h"

// How many digits an amount of a currency may have where the user types it.
namespace kalvren::core {

struct AmountDigits {
    // Before the point.
    int integral = 0;
    // After the point: the unit's decimals.
    int fractional = 0;
};

// The digits of an amount in whole coins of `unit`: its decimals after the point, and before
// it what the chain's amounts leave: Bitcoin never holds more than 21 million coins (16 digits
// of satoshi in all); Ether and token amounts are 256-bit numbers, of which 77 digits always
// fit. So 8 and 8 for BTC, 59 and 18 for ETH, 71 and 6 for USDT; none for the null unit.
AmountDigits GetAmountDigits(const api::CurrencyUnit& unit);

} // namespace kalvren::core
