#include "orderserver/RunLog.h"

#include "support/EventLoop.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace run_log_test {

using kalvren::orderservice::RunLog;
using kalvren::test::SpinUntil;
using namespace std::chrono_literals;

class RunLogTest : public ::testing::Test {
protected:
    QStringList Lines() const { return m_log.Lines("orderserviceserver.log"); }
    bool Logged(const QString& text) const { return !Lines().filter(text).isEmpty(); }

    kalvren::test::LogCapture m_log;
};

// Events come without a turn of the event loop in between, so they fall in one run each.
TEST_F(RunLogTest, ARunIsItsFirstLineAndOneCountOnceItPauses)
{
    RunLog runs(50, 60000);
    for (int i = 0; i < 300; ++i)
        runs.Note("Refused", QStringLiteral("Refused client %1").arg(i));
    runs.Note("Closed", "Closed the only one");

    ASSERT_TRUE(SpinUntil([&] { return Logged("Refused: 299 more in "); }, 10s)) << Lines().join('\n').toStdString();
    EXPECT_EQ(Lines().filter("Refused").size(), 2);
    EXPECT_TRUE(Logged("Refused client 0"));
    // A run of one has nothing more to tell.
    EXPECT_EQ(Lines().filter("Closed").size(), 1);

    // After the pause a new run starts with its own first line.
    runs.Note("Refused", "Refused client 300");
    EXPECT_TRUE(Logged("Refused client 300"));
}

// A run that never pauses, as a client retrying in a loop, is told on every report.
TEST_F(RunLogTest, ARunThatGoesOnIsCountedOnEveryReportAndAtTheEnd)
{
    auto runs = std::make_unique<RunLog>(60000, 50);
    for (int i = 0; i < 3; ++i)
        runs->Note("Refused", "Refused again");
    ASSERT_TRUE(SpinUntil([&] { return Logged("Refused: 2 more in "); }, 10s)) << Lines().join('\n').toStdString();
    for (int i = 0; i < 4; ++i)
        runs->Note("Refused", "Refused again");
    ASSERT_TRUE(SpinUntil([&] { return Logged("Refused: 4 more in "); }, 10s)) << Lines().join('\n').toStdString();

    runs->Note("Refused", "Refused again");
    runs.reset();
    EXPECT_TRUE(Logged("Refused: 1 more in "));
    EXPECT_EQ(Lines().filter("Refused again").size(), 1);
}

} // namespace run_log_test
