#include "api/ReconnectHelper.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace reconnect_helper_test {

using kalvren::core::api::ReconnectHelper;

class ReconnectHelperTest : public ::testing::Test {
protected:
    ReconnectHelperTest()
    {
        helper.SetReconnectIntervalMs(kDelayMs);
        helper.SetReconnectEnabled(true);
    }

    static constexpr int kDelayMs = 20;
    ReconnectHelper helper;
    QSignalSpy reconnects { &helper, &ReconnectHelper::Reconnect };
    QSignalSpy stops { &helper, &ReconnectHelper::StopReconnections };
};

TEST_F(ReconnectHelperTest, SeveralDropsWithinOneDelayGiveOneRequest)
{
    helper.OnDisconnected();
    helper.OnDisconnected();
    helper.OnDisconnected();
    EXPECT_EQ(reconnects.count(), 0) << "nothing before the delay";
    EXPECT_TRUE(reconnects.wait(2000));
    QTest::qWait(3 * kDelayMs);
    EXPECT_EQ(reconnects.count(), 1);
}

TEST_F(ReconnectHelperTest, UnlimitedByDefault)
{
    for (int drop = 1; drop <= 5; ++drop) {
        helper.OnDisconnected();
        ASSERT_TRUE(reconnects.wait(2000));
        EXPECT_EQ(reconnects.count(), drop);
    }
    EXPECT_EQ(stops.count(), 0);
}

TEST_F(ReconnectHelperTest, GivesUpAfterTheLimit)
{
    helper.SetMaxReconnectTryCount(2);
    helper.OnDisconnected();
    ASSERT_TRUE(reconnects.wait(2000));
    helper.OnDisconnected();
    ASSERT_TRUE(reconnects.wait(2000));
    helper.OnDisconnected();
    EXPECT_EQ(stops.count(), 1);
    QTest::qWait(3 * kDelayMs);
    EXPECT_EQ(reconnects.count(), 2) << "the third drop arms nothing";
    helper.OnConnected();
    helper.OnDisconnected();
    EXPECT_TRUE(reconnects.wait(2000)) << "a connection resets the count";
}

TEST_F(ReconnectHelperTest, ConnectionBeforeTheDelayCancelsTheRequest)
{
    helper.OnDisconnected();
    helper.OnConnected();
    QTest::qWait(3 * kDelayMs);
    EXPECT_EQ(reconnects.count(), 0);
}

TEST_F(ReconnectHelperTest, DisabledHelperIgnoresDrops)
{
    helper.SetReconnectEnabled(false);
    helper.OnDisconnected();
    helper.OnReconnect();
    QTest::qWait(3 * kDelayMs);
    EXPECT_EQ(reconnects.count(), 0);
    EXPECT_EQ(helper.GetTryCount(), 0);
}

TEST_F(ReconnectHelperTest, ImmediateReconnectNeedsNoDelay)
{
    helper.OnReconnect();
    EXPECT_TRUE(reconnects.wait(2000));
}

// With a back-off, each drop after an attempt waits longer, up to the ceiling; a connection
// starts the waits over, and the user's request comes at once whatever wait is under way.
TEST_F(ReconnectHelperTest, WithABackOffTheWaitsGrowUntilAConnection)
{
    helper.SetBackOff(40, 2000);
    QElapsedTimer timer;
    std::vector<qint64> waits;
    for (int drop = 0; drop < 5; ++drop) {
        timer.start();
        helper.OnDisconnected();
        ASSERT_TRUE(reconnects.wait(5000));
        waits.push_back(timer.elapsed());
    }
    // Drawn in the upper half of 40, 80, 160, 320, 640 ms; a busy machine only adds, and a
    // coarse timer may fire up to 5 % early.
    EXPECT_GE(waits[0], 18);
    EXPECT_GE(waits[2], 72);
    EXPECT_GE(waits[3], 144);
    EXPECT_GE(waits[4], 288);

    helper.OnConnected();
    timer.start();
    helper.OnDisconnected();
    ASSERT_TRUE(reconnects.wait(5000));
    EXPECT_LT(timer.elapsed(), waits[4]) << "a connection starts the waits over";

    for (int drop = 0; drop < 4; ++drop) {
        helper.OnDisconnected();
        ASSERT_TRUE(reconnects.wait(5000));
    }
    helper.OnDisconnected();
    timer.start();
    helper.OnReconnect();
    ASSERT_TRUE(reconnects.wait(5000));
    EXPECT_LT(timer.elapsed(), 250) << "the user's request waits for no back-off";
    QTest::qWait(800);
    EXPECT_EQ(reconnects.count(), 11) << "the armed wait gave no second request";
}

} // namespace reconnect_helper_test
