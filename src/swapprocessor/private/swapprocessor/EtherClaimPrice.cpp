/*
 * Computes a claim's lowest sensible gas price and the next price for its replacement, from the
 * values passed in and without asking the node.
 */
#include "swapprocessor/EtherClaimPrice.h"

#include "swapprocessor/ClaimPricing.h"

#include <algorithm>

namespace kalvren::swapprocessor {

uint256_t ClaimFloorGasPrice(
    const uint256_t& estimate, const uint256_t& nodeGasPrice, const std::optional<uint256_t>& baseFee)
{
    if (!baseFee)
        return estimate;
    const uint256_t tip = nodeGasPrice > *baseFee ? nodeGasPrice - *baseFee : uint256_t(0);
    return std::max(estimate, 2 * *baseFee + tip);
}

uint256_t NextClaimGasPrice(const uint256_t& current, const uint256_t& floor, const uint256_t& cap, std::int64_t now,
    std::int64_t deadline, std::int64_t blockSecs)
{
    if (current >= cap)
        return current;
    // Adding 9 rounds the tenth up: 101 gives 101 + 11 = 112, where plain division would give 111.
    const uint256_t tenthMore = current + (current + 9) / 10;
    const uint256_t next = std::max({ tenthMore, RaisedClaimPrice(current, cap, now, deadline, blockSecs), floor });
    return std::min(next, cap);
}

} // namespace kalvren::swapprocessor
