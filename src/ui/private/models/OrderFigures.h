#pragma once

#include "common/Decimal.h"
#include "orderservice/Order.h"

#include <QString>

#include <optional>

// Amounts and rates of orders and swaps as the tables show them. Orders come from other users
// and may carry any text: none of these throws, and a figure that is not a sound one has no
// value (and an empty text) instead of a made-up one.
namespace kalvren::models {

// The amount of an asset in whole coins of its currency, when the asset names a currency of
// the catalogue and its amount is one that currency can carry: a decimal number, not negative,
// of at most 2^256 - 1 base units. "null" and other texts have none.
std::optional<float100_t> AssetAmount(const orderservice::order::Asset& asset);

// "0.5 BTC": the amount above with the currency's decimals, the zeros at the end of the
// fraction cut, a blank and the code; empty when there is no amount.
QString AssetAmountText(const orderservice::order::Asset& asset);

// The price of one coin of the pair's base currency in its quote currency, from the order's
// own two amounts; none when either amount is missing as above, the two currencies form no
// pair or the base amount is zero.
std::optional<float100_t> OrderRate(const orderservice::order::Order& order);

// "1 BTC = 400 USDT" with `precision` places after the point, trailing zeros cut; empty when
// the order has no rate.
QString OrderRateText(const orderservice::order::Order& order, int precision);

} // namespace kalvren::models
