#include "currency/AmountDigits.h"

#include <algorithm>

namespace kalvren::core {
namespace {

constexpr int kBitcoinDigits = 16;
constexpr int k256BitDigits = 77;

} // namespace

AmountDigits GetAmountDigits(const api::CurrencyUnit& unit)
{
    if (unit.scale == 0)
        return {};
    const int total = unit.parent == nullptr && unit.code == QLatin1String("BTC") ? kBitcoinDigits : k256BitDigits;
    const int fractional = std::clamp(unit.decimals, 0, total);
    return { total - fractional, fractional };
}

} // namespace kalvren::core
