#include "swapprocessor/BitcoinClaimFee.h"

#include <gtest/gtest.h>

namespace bitcoin_claim_fee_test {

using kalvren::swapprocessor::NextClaimFee;
using kalvren::swapprocessor::PricedClaim;

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kBlock = 600;

// A replacement pays the schedule's fee, and never less than the relay rules take (the old fee
// and a satoshi per virtual byte of its own, at a higher rate) nor than the network's estimate
// for its size; the estimate gives way to the budget, the relay rules do not: a replacement that
// cannot fit the budget is not made.
TEST(BitcoinClaimFeeTest, AReplacementPaysItsOwnWayAndTheEstimateWithinTheBudget)
{
    const std::int64_t far = kNow + 10000 * kBlock;
    const PricedClaim claim { 1000, 150 };
    const struct {
        const char* what;
        PricedClaim current;
        // The replacement's size: a new signature may be a byte longer.
        std::uint64_t vsize;
        std::uint64_t estimateRate;
        std::uint64_t budget;
        std::int64_t deadline;
        std::optional<uint256_t> next;
    } rows[] = {
        // 10 blocks left: nine prices to the budget, a ninth of the way.
        { "the schedule", claim, 151, 1000, 9100, kNow + 10 * kBlock, 1900 },
        { "the old fee and the increment for the replacement's own size", claim, 151, 1000, 9100, far, 1151 },
        { "a rate above the old one at a high rate", { 30000, 150 }, 151, 1000, 40000, far, 30201 },
        { "the estimate for the replacement's size", claim, 151, 20000, 9100, far, 3020 },
        { "the estimate rounded up", { 100, 150 }, 151, 10001, 9100, far, 1511 },
        { "an estimate above the budget: the budget", claim, 151, 100000, 9100, far, 9100 },
        { "past the deadline: the budget", claim, 151, 1000, 9100, kNow - 1, 9100 },
        { "the increment would pass the budget: no replacement", { 9000, 150 }, 151, 1000, 9100, far, std::nullopt },
        { "at the budget: no replacement", { 9100, 150 }, 151, 1000, 9100, kNow - 1, std::nullopt },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(NextClaimFee(row.current, row.vsize, row.estimateRate, row.budget, kNow, row.deadline, kBlock), row.next);
    }
}

} // namespace bitcoin_claim_fee_test
