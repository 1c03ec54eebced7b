#include "currency/AmountDigits.h"

#include "currency/ChainTable.h"

#include <algorithm>

namespace kalvren::core {
namespace {

// A unit the table does not hold is taken for a 256-bit one, the widest.
constexpr int k256BitDigits = 77;

} // namespace

AmountDigits GetAmountDigits(const api::CurrencyUnit& unit)
{
    if (unit.scale == 0)
        return {};
    const chains::ChainFacts* chain = chains::FindChain(unit);
    const int total = chain ? chain->amount_digits : k256BitDigits;
    const int fractional = std::clamp(unit.decimals, 0, total);
    return { total - fractional, fractional };
}

} // namespace kalvren::core
