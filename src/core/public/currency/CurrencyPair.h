#pragma once

#include "common/Decimal.h"
#include "common/Numbers.h"
#include "orderservice/Order.h"

#include <optional>
#include <string>
#include <utility>

// Which currency of a pair is the base and which the quote, and the exchange rate of two
// amounts. The pairs are BTC/USDT, ETH/BTC and ETH/USDT, the first code the base.
namespace kalvren::core::currencypair {

// Role of a currency in its pair.
constexpr int kBaseRole = 0;
constexpr int kQuoteRole = 1;

// A value with its currency code.
using AmountWithCode = std::pair<float100_t, std::string>;
// (1, base code) and (price of one base coin in the quote currency, quote code).
using ExchangeRate = std::pair<AmountWithCode, AmountWithCode>;

// The roles of codeA and codeB, in that order; empty when the two codes form no pair.
std::optional<std::pair<int, int>> GetRoles(const std::string& codeA, const std::string& codeB);

// The rate of two amounts given as decimal texts in whole coins, in either order of the pair;
// empty for codes that form no pair, an amount that is not a finite number, or a base amount
// of zero.
std::optional<ExchangeRate> GetExchangeRate(
    const std::string& codeA, const std::string& amountA, const std::string& codeB, const std::string& amountB);

// The rate of an order's two assets.
std::optional<ExchangeRate> GetOrderExchangeRate(const orderservice::order::Order& order);

// "1 BTC = 400 USDT": both values with `precision` places after the point and trailing zeros
// cut; empty when there is no rate.
std::string GetExchangeRateString(const std::string& codeA, const std::string& amountA, const std::string& codeB,
    const std::string& amountB, int precision);
std::string GetOrderExchangeRateString(const orderservice::order::Order& order, int precision);

} // namespace kalvren::core::currencypair
