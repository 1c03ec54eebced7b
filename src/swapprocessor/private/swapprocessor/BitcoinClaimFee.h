#pragma once

#include "common/Numbers.h"

#include <cstdint>
#include <optional>

// The fees of a Bitcoin claim's versions (see ClaimPricing.h), in satoshi. A claim signals that it
// may be replaced, and nodes relay a replacement only when it pays for itself on top of what it
// replaces: at least the old fee and the incremental relay fee for its own size, at a higher rate.
namespace kalvren::swapprocessor {

// The relay rules' incremental fee, in satoshi per virtual byte of the replacement.
inline constexpr std::uint64_t kIncrementalRelaySatPerVbyte = 1;

// A version of a claim that waits for a block; a transaction's size is above zero.
struct PricedClaim {
    std::uint64_t fee = 0;
    std::uint64_t vsize = 0;
};

// The fee of the replacement of `current` after a block passed with it unmined, for a replacement
// of at most `vsize` virtual bytes: the schedule's RaisedClaimPrice towards `budget`; at least
// `current`'s fee and the incremental relay fee for `vsize`; a rate above `current`'s; and the fee
// `estimateRate` (satoshi per 1000 virtual bytes) asks for `vsize`, rounded up, though for that no
// more than the budget: whichever is highest. Nothing when that is above `budget`: no replacement
// the relay rules take fits it, and the claim stays as it is. Pure; any thread.
std::optional<uint256_t> NextClaimFee(const PricedClaim& current, std::uint64_t vsize, std::uint64_t estimateRate,
    const uint256_t& budget, std::int64_t now, std::int64_t deadline, std::int64_t blockSecs);

} // namespace kalvren::swapprocessor
