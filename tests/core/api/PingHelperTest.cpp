#include "api/PingHelper.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ping_helper_test {

using kalvren::core::api::PingHelper;

// Drives the helper tick by tick with the timer running but far from firing by itself.
class PingHelperTest : public ::testing::Test {
protected:
    PingHelperTest()
    {
        helper.SetPingIntervalMs(3600 * 1000);
        helper.Start();
    }

    PingHelper helper;
    QSignalSpy pings { &helper, &PingHelper::Ping };
    QSignalSpy failures { &helper, &PingHelper::PingFailed };
};

TEST_F(PingHelperTest, UnansweredPingsFailOnEveryTickFromTheSecond)
{
    for (int tick = 0; tick < 4; ++tick)
        helper.OnPingTimerTimeout();
    EXPECT_EQ(pings.count(), 4);
    ASSERT_EQ(failures.count(), 3);
    EXPECT_EQ(failures.at(0).at(0).toInt(), 1);
}

// Patient: a ping slower than the interval is waited for, neither counted nor sent again; its
// answer, good or bad, decides as an answer within the interval would.
TEST_F(PingHelperTest, APatientHelperWaitsForTheAnswerHoweverManyTicksPass)
{
    helper.SetPatient(true);
    helper.SetMaxPingFailedCount(2);
    for (int tick = 0; tick < 5; ++tick)
        helper.OnPingTimerTimeout();
    EXPECT_EQ(pings.count(), 1) << "one ping under way, however slow";
    EXPECT_EQ(failures.count(), 0);
    helper.OnPong(false);
    helper.OnPingTimerTimeout();
    EXPECT_EQ(pings.count(), 2);
    helper.OnPingTimerTimeout();
    helper.OnPong(false);
    helper.OnPingTimerTimeout();
    EXPECT_EQ(failures.count(), 1) << "two failed answers in a row";
    EXPECT_EQ(pings.count(), 3);
}

TEST_F(PingHelperTest, BadAnswersCountAndAGoodOneStartsAgain)
{
    helper.SetMaxPingFailedCount(3);
    struct Step {
        std::optional<bool> answer;
        int failuresAfterTick;
    };
    const Step steps[] = {
        { std::nullopt, 0 }, // first tick: idle -> sent
        { false, 0 },        // 1
        { std::nullopt, 0 }, // 2
        { true, 0 },         // good: count cleared
        { false, 0 },        // 1
        { false, 0 },        // 2
        { std::nullopt, 1 }, // 3: report
        { std::nullopt, 1 }, // 1
    };
    for (const auto& step : steps) {
        if (step.answer)
            helper.OnPong(*step.answer);
        helper.OnPingTimerTimeout();
        EXPECT_EQ(failures.count(), step.failuresAfterTick);
    }
    EXPECT_EQ(failures.at(0).at(0).toInt(), 3);
    EXPECT_EQ(helper.GetSentCount(), 8u);
}

TEST_F(PingHelperTest, StoppedHelperIgnoresAnswersAndTicks)
{
    helper.Stop();
    helper.OnPong(true);
    EXPECT_EQ(helper.GetState(), PingHelper::State::Idle);
    helper.OnPingTimerTimeout();
    EXPECT_EQ(pings.count(), 0);
    helper.Reset();
    helper.OnPingTimerTimeout();
    EXPECT_EQ(pings.count(), 0) << "reset does not start the timer";
}

TEST(PingHelperTimerTest, RealTimerReportsMissedAnswers)
{
    PingHelper helper;
    helper.SetPingIntervalMs(10);
    helper.SetMaxPingFailedCount(2);
    QSignalSpy failures(&helper, &PingHelper::PingFailed);
    helper.Start();
    EXPECT_TRUE(failures.wait(2000));
    EXPECT_EQ(failures.at(0).at(0).toInt(), 2);
}

} // namespace ping_helper_test
