#pragma once

#include "common/Numbers.h"

#include <cstdint>
#include <optional>

// The gas prices of an Ether or token claim (see ClaimPricing.h), in wei per gas. The claims are
// legacy transactions (the signing layer makes no other kind): a node keeps one only while its
// gas price covers the base fee, so a claim carries room for the base fee to rise.
namespace kalvren::swapprocessor {

// The least a claim is priced at now: the account's `estimate`, and with a base fee twice it
// plus the tip the node asks for (its gas price above the base fee, if any). A node without a
// base fee leaves the estimate.
uint256_t ClaimFloorGasPrice(
    const uint256_t& estimate, const uint256_t& nodeGasPrice, const std::optional<uint256_t>& baseFee);

// The price of the claim's replacement after a block passed with it unmined at `current`: at
// least a tenth more (rounded up, what a node asks of a replacement), the schedule's
// RaisedClaimPrice towards `cap`, and `floor`, whichever is highest, then no more than `cap`.
// `current` itself once it is at the cap: nothing to replace.
uint256_t NextClaimGasPrice(const uint256_t& current, const uint256_t& floor, const uint256_t& cap, std::int64_t now,
    std::int64_t deadline, std::int64_t blockSecs);

} // namespace kalvren::swapprocessor
