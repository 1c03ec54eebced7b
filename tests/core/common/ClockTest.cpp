#include "common/Clock.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

namespace clock_test {

using kalvren::common::Clock;

TEST(ClockTest, FollowsTheSetSourceAndFallsBackToTheSystemClock)
{
    {
        kalvren::test::ManualClock clock(1700000000);
        EXPECT_EQ(Clock::NowSecs(), 1700000000);
        clock.SetMSecs(1700000000999);
        EXPECT_EQ(Clock::NowSecs(), 1700000000);
        EXPECT_EQ(Clock::Now().toMSecsSinceEpoch(), 1700000000999);
        EXPECT_EQ(Clock::Now().timeSpec(), Qt::LocalTime);
        clock.SetMSecs(-1);
        EXPECT_EQ(Clock::NowSecs(), -1);
        clock.AdvanceSecs(3601);
        EXPECT_EQ(Clock::NowSecs(), 3600);
    }
    const auto before = QDateTime::currentSecsSinceEpoch();
    const auto now = Clock::NowSecs();
    EXPECT_GE(now, before);
    EXPECT_LE(now, QDateTime::currentSecsSinceEpoch());
}

} // namespace clock_test
