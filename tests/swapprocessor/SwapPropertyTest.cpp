#include "support/SwapSimulation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace swap_property_test {

using kalvren::peertopeer::Swap;
using kalvren::test::SwapSimulation;

// Thousands of swaps of each role against a peer that reports anything at any time and does on
// the chain whatever the chain allows (a redeem by a route it never declared, a revealing redeem
// replaced before it is mined, acknowledgements withheld, its refund or late redeem outbidding a
// claim of ours), with failing lookups, fee spikes that hold our claims back, claims dropped by
// the node and the clock running past both expiries: after every pass the secret went only into
// a verified HTLC with the margin (or once it may be out already), every expired funding of ours
// was refunded or redeemed, no swap finished with our funds open, once the secret was on a chain
// the maker redeemed alpha while it could, and no swap ended with neither side, each run played
// out past both expiries. A second population's peer reports the truth (but for its redeem of
// our HTLC), so that many more swaps reach their claims and the fee market.
TEST(SwapPropertyTest, AHostilePeerNeverBreaksTheSwapsPromises)
{
    struct Population {
        SwapSimulation::Reports reports;
        std::uint64_t seed;
    };
    constexpr int kSequences = 3000;
    constexpr int kEventsPerSequence = 120;
    for (const Population population :
        { Population { SwapSimulation::Reports::Anything, 48 }, Population { SwapSimulation::Reports::Truthful, 49 } }) {
        SCOPED_TRACE(population.reports == SwapSimulation::Reports::Anything ? "any reports" : "truthful reports");
        std::mt19937_64 random(population.seed);
        const auto choose = [&random](std::uint32_t count) {
            return static_cast<std::uint32_t>(std::uniform_int_distribution<std::uint32_t>(0, count - 1)(random));
        };
        int finished = 0;
        int refunded = 0;
        int redeemed = 0;
        for (int sequence = 0; sequence < kSequences; ++sequence) {
            const Swap::Role role = sequence % 2 == 0 ? Swap::Role::Taker : Swap::Role::Maker;
            SwapSimulation simulation(role, population.reports);
            for (int event = 0; event < kEventsPerSequence; ++event) {
                const auto broken = simulation.Step(choose);
                ASSERT_FALSE(broken) << "sequence " << sequence << ", event " << event << ": " << *broken << "\n"
                                     << simulation.Events();
            }
            const auto broken = simulation.End();
            ASSERT_FALSE(broken) << "sequence " << sequence << ", at the end: " << *broken << "\n" << simulation.Events();
            const Swap& swap = simulation.SwapRecord();
            finished += swap.IsFinishedState() ? 1 : 0;
            const bool taker = role == Swap::Role::Taker;
            refunded += (taker ? swap.IsAlphaRefunded() : swap.IsBetaRefunded()) ? 1 : 0;
            redeemed += (taker ? swap.IsBetaRedeemed() : swap.IsAlphaRedeemed()) ? 1 : 0;
        }
        // The sequences reach the ends that matter, not only the start.
        EXPECT_GT(finished, kSequences / 10);
        EXPECT_GT(refunded, 0);
        EXPECT_GT(redeemed, kSequences / (population.reports == SwapSimulation::Reports::Truthful ? 20 : 1000));
    }
}

} // namespace swap_property_test
