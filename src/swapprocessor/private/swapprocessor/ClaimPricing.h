#pragma once

#include "swapprocessor/ChainWorker.h"

#include "common/Numbers.h"

#include <cstdint>
#include <optional>

namespace kalvren::peertopeer {
class Swap;
}

// How a claim of a swap is priced while it waits to be mined. A claim is this party's redeem of
// the peer's HTLC or refund of its own; each races a transaction of the peer's that becomes valid
// at a known moment (the peer's refund at the expiry of the HTLC we redeem; the peer's late redeem,
// with a public secret, of the HTLC we refund), and the first mined wins. So a claim has a
// deadline and a budget: it starts at the network's estimate and, for every block it stays
// unmined, its price rises along a line that reaches the budget one block before the last block
// that still meets the deadline. A fee spike then costs a claim at most its budget, never the swap.
namespace kalvren::swapprocessor {

enum class Claim { Redeem, Refund };

// A refund is urgent from the moment it may be mined (the peer's late redeem is valid from then
// on too): its price reaches the budget within this many blocks.
inline constexpr std::int64_t kRefundRiseBlocks = 6;

// The moment by which the claim on `side` must be mined: for a redeem, the expiry of the HTLC it
// spends (the peer's refund is valid from then); for a refund, kRefundRiseBlocks blocks of
// `blockSecs` after it may first be mined: the expiry and its delay, or the refund's first
// broadcast the chain took (its step's time; `now` before it), whichever is later.
std::int64_t ClaimDeadline(
    const peertopeer::Swap& swap, SwapSide side, Claim claim, std::int64_t blockSecs, std::int64_t now);

// The block time of the chain that carries the side's currency (a token's: its chain's).
// Throws std::runtime_error for a currency the chain table does not know.
std::int64_t BlockSecsOf(const peertopeer::Swap& swap, SwapSide side);

// The most a claim of `value` (base units of what it moves to us) may pay as fee: half of it.
uint256_t ClaimBudget(const uint256_t& value);

// Whether the claim must pay its budget from the next block on: one or no block is left before
// the one that must see the budget (the last block that meets the deadline is the spare), or
// the deadline has passed. A claim first sent then opens at its budget, not at the estimate.
bool ClaimAtBudget(std::int64_t now, std::int64_t deadline, std::int64_t blockSecs);

// The price (a fee, a fee rate or a gas price: any measure that grows with what the claim pays)
// for the next block, after a block passed with the claim unmined at `current`: the rest of the
// way to `budget` spread over the blocks that are left before the one that must already see the
// budget, rounded up. The budget itself once one or no such block is left, and past the deadline.
// Never below `current`: a claim is replaced only by one that pays more.
uint256_t RaisedClaimPrice(
    const uint256_t& current, const uint256_t& budget, std::int64_t now, std::int64_t deadline, std::int64_t blockSecs);

} // namespace kalvren::swapprocessor
