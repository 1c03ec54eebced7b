#include "network/BackOff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace back_off_test {

using kalvren::core::BackOff;
using namespace std::chrono_literals;

// Each wait lies in the upper half of its step: 1 s, 2 s, 4 s ... up to the one-minute ceiling.
TEST(BackOff, WaitsDoubleUpToTheCeilingEachDrawnInTheUpperHalfOfItsStep)
{
    const std::chrono::milliseconds steps[] = { 1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s, 60s };
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
        BackOff backOff(1s, 60s, seed);
        for (const auto step : steps) {
            const auto wait = backOff.Next();
            EXPECT_GE(wait, step / 2) << "seed " << seed;
            EXPECT_LE(wait, step) << "seed " << seed;
        }
        EXPECT_EQ(backOff.Attempts(), 10);
    }
}

// Two minutes without the server bring about eight attempts, not one a second; and wallets
// that lost it at the same moment do not all come back at the same moment.
TEST(BackOff, TwoMinutesOfOutageBringAboutEightAttemptsSpreadOverTime)
{
    std::vector<std::int64_t> fourthAttempt;
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
        BackOff backOff(1s, 60s, seed);
        std::chrono::milliseconds elapsed { 0 };
        int attempts = 0;
        for (;;) {
            elapsed += backOff.Next();
            if (elapsed > 120s)
                break;
            ++attempts;
            if (attempts == 4)
                fourthAttempt.push_back(elapsed.count());
        }
        EXPECT_GE(attempts, 6) << "seed " << seed;
        EXPECT_LE(attempts, 10) << "seed " << seed;
    }
    const auto [earliest, latest] = std::minmax_element(fourthAttempt.begin(), fourthAttempt.end());
    EXPECT_GT(*latest - *earliest, 1000) << "the attempts of different wallets are not spread";
}

TEST(BackOff, ResetStartsOverAndACeilingBelowTheFirstWaitKeepsTheFirst)
{
    BackOff backOff(1s, 60s, 7);
    for (int i = 0; i < 8; ++i)
        backOff.Next();
    backOff.Reset();
    EXPECT_EQ(backOff.Attempts(), 0);
    EXPECT_LE(backOff.Next(), 1s);

    BackOff flat(2s, 1s, 7);
    for (int i = 0; i < 5; ++i) {
        const auto wait = flat.Next();
        EXPECT_GE(wait, 1s);
        EXPECT_LE(wait, 2s);
    }
}

} // namespace back_off_test
