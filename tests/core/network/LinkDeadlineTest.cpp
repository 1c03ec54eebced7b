#include "network/LinkDeadline.h"

#include <gtest/gtest.h>

#include <chrono>

namespace link_deadline_test {

using kalvren::core::DeadlineBounds;
using kalvren::core::LinkDeadline;
using namespace std::chrono_literals;

// The wait after a steady run of round trips of each length: a link that needs longer gets
// longer, within the floor and the ceiling.
TEST(LinkDeadline, TheWaitFollowsTheMeasuredRoundTripsWithinTheBounds)
{
    const struct {
        const char* name;
        std::chrono::milliseconds roundTrip;
        std::chrono::milliseconds lowest;
        std::chrono::milliseconds highest;
    } cases[] = {
        { "loopback", 2ms, 30s, 30s },
        { "a relay adding 2 s each way", 4s, 30s, 30s },
        { "a slow proxy", 12s, 48s, 60s },
        { "a link slower than the ceiling allows", 60s, 120s, 120s },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkDeadline deadline;
        for (int i = 0; i < 40; ++i)
            deadline.Record(c.roundTrip);
        EXPECT_GE(deadline.Current(), c.lowest);
        EXPECT_LE(deadline.Current(), c.highest);
        EXPECT_EQ(deadline.SmoothedRoundTrip(), c.roundTrip);
    }
}

TEST(LinkDeadline, TheFloorHoldsUntilARoundTripIsMeasured)
{
    LinkDeadline deadline(DeadlineBounds { 2s, 10s });
    EXPECT_EQ(deadline.Current(), 2s);
    EXPECT_EQ(deadline.SmoothedRoundTrip(), 0ms);
}

// One answer that took long raises the wait at once, so the next slow answer is not a failure;
// the raise fades as answers come quickly again.
TEST(LinkDeadline, ASlowAnswerRaisesTheWaitAndQuickOnesLowerItAgain)
{
    LinkDeadline deadline(DeadlineBounds { 1s, 120s });
    for (int i = 0; i < 20; ++i)
        deadline.Record(100ms);
    const auto steady = deadline.Current();
    deadline.Record(10s);
    const auto raised = deadline.Current();
    EXPECT_GT(raised, steady + 10s);
    for (int i = 0; i < 40; ++i)
        deadline.Record(100ms);
    EXPECT_LT(deadline.Current(), raised / 4);
}

TEST(LinkDeadline, ACeilingBelowTheFloorIsTheFloor)
{
    LinkDeadline deadline(DeadlineBounds { 5s, 1s });
    deadline.Record(60s);
    EXPECT_EQ(deadline.Current(), 5s);
}

} // namespace link_deadline_test
