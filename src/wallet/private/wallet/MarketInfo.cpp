#include "wallet/MarketInfo.h"

bool MarketInfo::IsValid() const
{
    // Written so that a NaN fails every comparison.
    return market_cap >= 0 && volume >= 0 && last_price >= 0 && !prices.isEmpty();
}
