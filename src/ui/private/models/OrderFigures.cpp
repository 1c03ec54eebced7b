#include "models/OrderFigures.h"

#include "currency/AmountText.h"
#include "currency/CurrencyCatalogue.h"
#include "currency/CurrencyPair.h"

#include <limits>

namespace kalvren::models {
namespace {

const core::api::CurrencyUnit* UnitOf(const orderservice::order::Asset& asset)
{
    const core::api::CurrencyUnit* unit = core::GetCurrencyUnitFromAssetName(asset.name);
    // The null unit stands for no currency at all.
    return unit != nullptr && unit->scale != 0 ? unit : nullptr;
}

bool HasAmounts(const orderservice::order::Order& order)
{
    return AssetAmount(order.alpha_asset) && AssetAmount(order.beta_asset);
}

} // namespace

std::optional<float100_t> AssetAmount(const orderservice::order::Asset& asset)
{
    const core::api::CurrencyUnit* unit = UnitOf(asset);
    if (unit == nullptr)
        return std::nullopt;
    const std::optional<float100_t> amount = core::ParseDecimal(asset.nominal_amount);
    if (!amount || *amount < 0)
        return std::nullopt;
    static const float100_t kMostBaseUnits(std::numeric_limits<uint256_t>::max());
    if (*amount * float100_t(unit->scale) > kMostBaseUnits)
        return std::nullopt;
    return amount;
}

QString AssetAmountText(const orderservice::order::Asset& asset)
{
    const std::optional<float100_t> amount = AssetAmount(asset);
    if (!amount)
        return {};
    const core::api::CurrencyUnit& unit = *UnitOf(asset);
    return QString::fromStdString(core::FormatDecimal(*amount, unit.decimals)) + ' ' + unit.code;
}

std::optional<float100_t> OrderRate(const orderservice::order::Order& order)
{
    if (!HasAmounts(order))
        return std::nullopt;
    const auto rate = core::currencypair::GetOrderExchangeRate(order);
    if (!rate)
        return std::nullopt;
    return rate->second.first;
}

QString OrderRateText(const orderservice::order::Order& order, int precision)
{
    if (!HasAmounts(order))
        return {};
    return QString::fromStdString(core::currencypair::GetOrderExchangeRateString(order, precision));
}

} // namespace kalvren::models
