#include "swapprocessor/EtherClaimPrice.h"

#include <gtest/gtest.h>

namespace ether_claim_price_test {

using kalvren::swapprocessor::ClaimFloorGasPrice;
using kalvren::swapprocessor::NextClaimGasPrice;

const uint256_t kGwei(1000000000);

// A claim starts with room for the base fee to double before the node drops it, and the tip the
// node asks for on top; without a base fee the estimate is all.
TEST(EtherClaimPriceTest, TheFloorLeavesRoomForTheBaseFeeToDouble)
{
    const struct {
        const char* what;
        uint256_t estimate;
        uint256_t nodePrice;
        std::optional<uint256_t> baseFee;
        uint256_t floor;
    } rows[] = {
        { "no base fee", 3 * kGwei, 5 * kGwei, std::nullopt, 3 * kGwei },
        { "twice the base fee and the tip", 3 * kGwei, 5 * kGwei, 4 * kGwei, 9 * kGwei },
        { "a node price below the base fee asks no tip", 3 * kGwei, 2 * kGwei, 4 * kGwei, 8 * kGwei },
        { "an estimate above the headroom", 20 * kGwei, 5 * kGwei, 4 * kGwei, 20 * kGwei },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ClaimFloorGasPrice(row.estimate, row.nodePrice, row.baseFee), row.floor);
    }
}

// A replacement pays at least a tenth more (what a node asks of one under the same nonce), keeps
// up with the schedule and with the floor, and never passes the cap; at the cap nothing changes.
TEST(EtherClaimPriceTest, AReplacementPaysATenthMoreAtLeastAndNeverPassesTheCap)
{
    constexpr std::int64_t kNow = 1'700'000'000;
    constexpr std::int64_t kBlock = 12;
    const std::int64_t far = kNow + 10000 * kBlock;
    const struct {
        const char* what;
        uint256_t current;
        uint256_t floor;
        uint256_t cap;
        std::int64_t deadline;
        uint256_t next;
    } rows[] = {
        { "a tenth more, rounded up", 101, 0, 10'000, far, 101 + 11 },
        { "the floor above a tenth more", 100, 500, 10'000, far, 500 },
        { "the schedule near the deadline", 100, 0, 1'000, kNow + 3 * kBlock, 550 },
        { "past the deadline: the cap", 100, 0, 1'000, kNow - 1, 1'000 },
        { "a tenth more than the cap allows", 950, 0, 1'000, far, 1'000 },
        { "the floor above the cap", 100, 5'000, 1'000, far, 1'000 },
        { "at the cap", 1'000, 0, 1'000, far, 1'000 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(NextClaimGasPrice(row.current, row.floor, row.cap, kNow, row.deadline, kBlock), row.next);
    }
}

} // namespace ether_claim_price_test
