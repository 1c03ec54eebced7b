#include "currency/AmountDigits.h"

#include "currency/ChainTable.h"

#include <algorithm>

namespace kalvren::core {
AmountDigits GetAmountDigits(const api::CurrencyUnit& unit)
{
    if (unit.scale == 0)
        return {};
    const chains::ChainFacts* chain = chains::FindChain(unit);
    // A unit the table does not hold is taken for the widest.
    const int total = chain ? chain->amount_digits : chains::kWidestAmountDigits;
    const int fractional = std::clamp(unit.decimals, 0, total);
    return { total - fractional, fractional };
}

} // namespace kalvren::core
