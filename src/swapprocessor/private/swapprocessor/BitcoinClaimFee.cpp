#include "swapprocessor/BitcoinClaimFee.h"

#include "swapprocessor/ClaimPricing.h"

#include <algorithm>

namespace kalvren::swapprocessor {

std::optional<uint256_t> NextClaimFee(const PricedClaim& current, std::uint64_t vsize, std::uint64_t estimateRate,
    const uint256_t& budget, std::int64_t now, std::int64_t deadline, std::int64_t blockSecs)
{
    const uint256_t scheduled = RaisedClaimPrice(current.fee, budget, now, deadline, blockSecs);
    const uint256_t paysItsWay = uint256_t(current.fee) + uint256_t(vsize) * kIncrementalRelaySatPerVbyte;
    // fee / vsize above current.fee / current.vsize, in whole satoshi.
    const uint256_t higherRate = uint256_t(current.fee) * vsize / std::max<std::uint64_t>(current.vsize, 1) + 1;
    const uint256_t estimated = std::min((uint256_t(vsize) * estimateRate + 999) / 1000, budget);
    const uint256_t fee = std::max({ scheduled, paysItsWay, higherRate, estimated });
    if (fee > budget)
        return std::nullopt;
    return fee;
}

} // namespace kalvren::swapprocessor
