#include "swapprocessor/ClaimPricing.h"

#include "swapprocessor/StepSides.h"

#include "currency/ChainTable.h"
#include "swaps/Swap.h"

#include <algorithm>
#include <stdexcept>

namespace kalvren::swapprocessor {

std::int64_t ClaimDeadline(
    const peertopeer::Swap& swap, SwapSide side, Claim claim, std::int64_t blockSecs, std::int64_t now)
{
    const std::int64_t expiry = ExpiryOf(swap, side);
    if (claim == Claim::Redeem)
        return expiry;
    // A chain may take the refund well after the expiry (Bitcoin counts the lock time by the
    // median time of the last blocks, about an hour behind), and a wallet that was away sends it
    // late: its rise counts from the first broadcast the chain took, or from now before that.
    const peertopeer::BlockchainState& state = side == SwapSide::Alpha ? swap.alpha_blockchain_state : swap.beta_blockchain_state;
    const std::int64_t sent = state.refund.tx_time > 0 ? state.refund.tx_time : now;
    return std::max(expiry + peertopeer::Swap::kRefundDelaySecs, sent) + kRefundRiseBlocks * blockSecs;
}

std::int64_t BlockSecsOf(const peertopeer::Swap& swap, SwapSide side)
{
    const core::chains::ChainFacts* chain = core::chains::FindPayingChain(UnitOf(swap, side));
    if (chain == nullptr || chain->block_secs <= 0)
        throw std::runtime_error("no block time for " + UnitOf(swap, side).code.toStdString());
    return chain->block_secs;
}

uint256_t ClaimBudget(const uint256_t& value)
{
    return value / 2;
}

namespace {

// The prices still to set before the one that must be the budget: one per block expected before
// the deadline, the next one first, less the last of them, the spare.
std::int64_t RisesLeft(std::int64_t now, std::int64_t deadline, std::int64_t blockSecs)
{
    const std::int64_t blocks = blockSecs > 0 && deadline > now ? (deadline - now) / blockSecs : 0;
    return blocks - 1;
}

} // namespace

bool ClaimAtBudget(std::int64_t now, std::int64_t deadline, std::int64_t blockSecs)
{
    return RisesLeft(now, deadline, blockSecs) <= 1;
}

uint256_t RaisedClaimPrice(
    const uint256_t& current, const uint256_t& budget, std::int64_t now, std::int64_t deadline, std::int64_t blockSecs)
{
    if (current >= budget)
        return current;
    const std::int64_t rises = RisesLeft(now, deadline, blockSecs);
    if (rises <= 1)
        return budget;
    const uint256_t gap = budget - current;
    const uint256_t steps(rises);
    return current + (gap + steps - 1) / steps;
}

} // namespace kalvren::swapprocessor
