#include "network/Outage.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

namespace outage_test {

using kalvren::core::Outage;
using kalvren::core::OutageSummary;

// One outage: begun by its first failure only, its attempts counted, ended by the next success
// with its length read from the program's clock.
TEST(Outage, BegunOnceCountedAndEndedWithItsSummary)
{
    kalvren::test::ManualClock clock;
    Outage outage;
    outage.Attempted();
    EXPECT_FALSE(outage.Reached()) << "no outage lasted";
    EXPECT_TRUE(outage.Failed());
    for (int attempt = 0; attempt < 7; ++attempt) {
        clock.AdvanceSecs(26);
        outage.Attempted();
        EXPECT_FALSE(outage.Failed()) << "the same outage begins once";
    }
    EXPECT_TRUE(outage.IsOngoing());
    EXPECT_EQ(outage.Reached(), QStringLiteral("after 3 min, 7 attempts"));
    EXPECT_FALSE(outage.IsOngoing());
    EXPECT_FALSE(outage.Reached());

    EXPECT_TRUE(outage.Failed()) << "a failure after a success begins the next outage";
    clock.AdvanceSecs(5);
    outage.Attempted();
    EXPECT_EQ(outage.Reached(), QStringLiteral("after 5 s, 1 attempt"));
}

TEST(Outage, SummariesReadAsTheUserExpects)
{
    const struct {
        std::int64_t secs;
        int attempts;
        const char* text;
    } cases[] = {
        { 0, 0, "after 0 s, 0 attempts" },
        { 59, 1, "after 59 s, 1 attempt" },
        { 60, 2, "after 1 min, 2 attempts" },
        { 119 * 60 + 59, 12, "after 119 min, 12 attempts" },
        { 2 * 3600 + 5 * 60, 90, "after 2 h 5 min, 90 attempts" },
        { -3, 1, "after 0 s, 1 attempt" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutageSummary(c.secs, c.attempts), QString::fromUtf8(c.text));
}

} // namespace outage_test
