#include "swapprocessor/ClaimPricing.h"

#include "swaps/Swap.h"

#include <gtest/gtest.h>

namespace claim_pricing_test {


using kalvren::peertopeer::Swap;
using kalvren::swapprocessor::Claim;
using kalvren::swapprocessor::ClaimDeadline;
using kalvren::swapprocessor::RaisedClaimPrice;
using kalvren::swapprocessor::SwapSide;

constexpr std::int64_t kBlock = 600;
constexpr std::int64_t kNow = 1'700'000'000;

// Each block a claim stays unmined moves its price a share of the way to the budget; the budget is
// reached one block before the last block that still meets the deadline, and never passed.
TEST(ClaimPricingTest, ThePriceReachesTheBudgetOneBlockBeforeTheDeadline)
{
    const struct {
        const char* what;
        std::uint64_t current;
        std::uint64_t budget;
        std::int64_t secsLeft;
        std::uint64_t next;
    } rows[] = {
        // 10 blocks left: the 9th must see the budget, nine prices from this one on.
        { "far from the deadline", 1000, 9100, 10 * kBlock, 1900 },
        { "rounded up", 1000, 9101, 10 * kBlock, 1901 },
        { "part of a block counts for none", 1000, 9100, 10 * kBlock + kBlock - 1, 1900 },
        { "three blocks left: half the way", 1000, 9000, 3 * kBlock, 5000 },
        { "two blocks left: the next is the one before the last", 1000, 9000, 2 * kBlock, 9000 },
        { "one block left", 1000, 9000, kBlock, 9000 },
        { "less than a block left", 1000, 9000, kBlock - 1, 9000 },
        { "past the deadline", 1000, 9000, -5 * kBlock, 9000 },
        { "at the budget already", 9000, 9000, 10 * kBlock, 9000 },
        { "above the budget: never lowered", 9500, 9000, 10 * kBlock, 9500 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(RaisedClaimPrice(row.current, row.budget, kNow, kNow + row.secsLeft, kBlock), uint256_t(row.next));
    }
}

// A claim sent when the next block must already see its budget opens at the budget.
TEST(ClaimPricingTest, AClaimSentWithTwoBlocksLeftOpensAtItsBudget)
{
    const struct {
        std::int64_t secsLeft;
        bool atBudget;
    } rows[] = { { 10 * kBlock, false }, { 3 * kBlock, false }, { 3 * kBlock - 1, true }, { 2 * kBlock, true },
        { 0, true }, { -kBlock, true } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.secsLeft);
        EXPECT_EQ(kalvren::swapprocessor::ClaimAtBudget(kNow, kNow + row.secsLeft, kBlock), row.atBudget);
    }
}

// Blocks on time walk the line: from the estimate to the budget with the spare block left over.
TEST(ClaimPricingTest, APriceRaisedAtEveryBlockReachesTheBudgetWithOneBlockToSpare)
{
    const std::int64_t deadline = kNow + 18 * kBlock;
    uint256_t price = 10;
    std::int64_t now = kNow;
    std::vector<uint256_t> path;
    while (price < 5000) {
        now += kBlock;
        price = RaisedClaimPrice(price, 5000, now, deadline, kBlock);
        path.push_back(price);
    }
    // 17 blocks were left after the first; the 16th sees the budget and the 17th is the spare.
    EXPECT_EQ(path.size(), 16u);
    EXPECT_EQ(deadline - now, 2 * kBlock);
    for (std::size_t i = 1; i < path.size(); ++i)
        EXPECT_GT(path[i], path[i - 1]);
}

// A redeem must be mined before the HTLC it spends expires; a refund is urgent from the moment it
// may be mined, and reaches its budget within a few blocks of it, counted from when the chain took
// it first.
TEST(ClaimPricingTest, EachClaimHasTheDeadlineOfWhatItRaces)
{
    Swap swap;
    swap.communication.alpha_expiry = kNow + 6 * 3600;
    swap.communication.beta_expiry = kNow + 3 * 3600;
    const std::int64_t justExpired = swap.communication.alpha_expiry + 30;
    EXPECT_EQ(ClaimDeadline(swap, SwapSide::Beta, Claim::Redeem, kBlock, justExpired), swap.communication.beta_expiry);
    EXPECT_EQ(ClaimDeadline(swap, SwapSide::Alpha, Claim::Redeem, kBlock, justExpired), swap.communication.alpha_expiry);
    const std::int64_t rise = kalvren::swapprocessor::kRefundRiseBlocks * kBlock;
    EXPECT_EQ(ClaimDeadline(swap, SwapSide::Alpha, Claim::Refund, kBlock, justExpired),
        swap.communication.alpha_expiry + Swap::kRefundDelaySecs + rise);
    // A wallet back an hour late: the rise starts now.
    const std::int64_t hourLate = swap.communication.alpha_expiry + 3600;
    EXPECT_EQ(ClaimDeadline(swap, SwapSide::Alpha, Claim::Refund, kBlock, hourLate), hourLate + rise);
    // Bitcoin's chain took the refund only once its median time passed the lock time, an hour on;
    // the rise counts from then, however much later it is raised.
    swap.alpha_blockchain_state.refund.tx_time = hourLate;
    EXPECT_EQ(ClaimDeadline(swap, SwapSide::Alpha, Claim::Refund, kBlock, swap.communication.alpha_expiry + 3 * 3600),
        hourLate + rise);
}

} // namespace claim_pricing_test
