#include "api/ReconnectHelper.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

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

} // namespace reconnect_helper_test
