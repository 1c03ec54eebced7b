#include "currency/FeeInfo.h"

#include "currency/AmountText.h"

namespace kalvren::core {

std::string FeeInfo::ValueToString(const uint256_t& value, int digits) const
{
    const api::CurrencyUnit& payer = m_unit.parent ? *m_unit.parent : m_unit;
    return FormatAmount(value, payer, digits);
}

} // namespace kalvren::core
