#include "currency/CurrencyPair.h"

#include "currency/AmountText.h"
#include "currency/ChainTable.h"

namespace kalvren::core::currencypair {
namespace {

std::string RateText(const ExchangeRate& rate, int precision)
{
    return FormatDecimal(rate.first.first, precision) + " " + rate.first.second + " = "
        + FormatDecimal(rate.second.first, precision) + " " + rate.second.second;
}

} // namespace

std::optional<std::pair<int, int>> GetRoles(const std::string& codeA, const std::string& codeB)
{
    for (const auto& pair : chains::MarketPairs()) {
        if (codeA == pair.base && codeB == pair.quote)
            return std::make_pair(kBaseRole, kQuoteRole);
        if (codeA == pair.quote && codeB == pair.base)
            return std::make_pair(kQuoteRole, kBaseRole);
    }
    return std::nullopt;
}

std::optional<ExchangeRate> GetExchangeRate(
    const std::string& codeA, const std::string& amountA, const std::string& codeB, const std::string& amountB)
{
    const auto roles = GetRoles(codeA, codeB);
    if (!roles)
        return std::nullopt;
    const auto valueA = ParseDecimal(amountA);
    const auto valueB = ParseDecimal(amountB);
    if (!valueA || !valueB)
        return std::nullopt;
    const bool aIsBase = roles->first == kBaseRole;
    const float100_t& base = aIsBase ? *valueA : *valueB;
    const float100_t& quote = aIsBase ? *valueB : *valueA;
    if (base == 0)
        return std::nullopt;
    const float100_t rate = quote / base;
    if (!boost::multiprecision::isfinite(rate))
        return std::nullopt;
    return ExchangeRate { { float100_t(1), aIsBase ? codeA : codeB }, { rate, aIsBase ? codeB : codeA } };
}

std::optional<ExchangeRate> GetOrderExchangeRate(const orderservice::order::Order& order)
{
    return GetExchangeRate(order.alpha_asset.name, order.alpha_asset.nominal_amount, order.beta_asset.name,
        order.beta_asset.nominal_amount);
}

std::string GetExchangeRateString(const std::string& codeA, const std::string& amountA, const std::string& codeB,
    const std::string& amountB, int precision)
{
    const auto rate = GetExchangeRate(codeA, amountA, codeB, amountB);
    return rate ? RateText(*rate, precision) : std::string();
}

std::string GetOrderExchangeRateString(const orderservice::order::Order& order, int precision)
{
    const auto rate = GetOrderExchangeRate(order);
    return rate ? RateText(*rate, precision) : std::string();
}

} // namespace kalvren::core::currencypair
