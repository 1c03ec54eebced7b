#include "support/SwapSimulation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace swap_property_test {

using kalvren::peertopeer::Swap;
using kalvren::test::SwapSimulation;

// Thousands of swaps of each role against a peer that reports anything at any time and does on
// the chain whatever the chain allows (a redeem by a route it never declared, a revealing redeem
// replaced before it is mined, acknowledgements withheld), with failing lookups and the clock
// running past both expiries: after every pass the secret went only into a verified HTLC with
// the margin, every expired funding of ours was refunded or redeemed, no swap finished with our
// funds open, and once the secret was on a chain the maker redeemed alpha while it could.
TEST(SwapPropertyTest, AHostilePeerNeverBreaksTheSwapsPromises)
{
    constexpr int kSequences = 2000;
    constexpr int kEventsPerSequence = 120;
    std::mt19937_64 random(48);
    const auto choose = [&random](std::uint32_t count) {
        return static_cast<std::uint32_t>(std::uniform_int_distribution<std::uint32_t>(0, count - 1)(random));
    };
    int finished = 0;
    int refunded = 0;
    int redeemed = 0;
    for (int sequence = 0; sequence < kSequences; ++sequence) {
        const Swap::Role role = sequence % 2 == 0 ? Swap::Role::Taker : Swap::Role::Maker;
        SwapSimulation simulation(role);
        for (int event = 0; event < kEventsPerSequence; ++event) {
            const auto broken = simulation.Step(choose);
            ASSERT_FALSE(broken) << "sequence " << sequence << ", event " << event << ": " << *broken;
        }
        const Swap& swap = simulation.SwapRecord();
        finished += swap.IsFinishedState() ? 1 : 0;
        const bool taker = role == Swap::Role::Taker;
        refunded += (taker ? swap.IsAlphaRefunded() : swap.IsBetaRefunded()) ? 1 : 0;
        redeemed += (taker ? swap.IsBetaRedeemed() : swap.IsAlphaRedeemed()) ? 1 : 0;
    }
    // The sequences reach the ends that matter, not only the start.
    EXPECT_GT(finished, kSequences / 10);
    EXPECT_GT(refunded, 0);
    EXPECT_GT(redeemed, 0);
}

} // namespace swap_property_test
