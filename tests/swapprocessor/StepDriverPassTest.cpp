#include "swapprocessor/SwapProcessorFixture.h"

#include "swapprocessor/SwapStepDriver.h"

#include <gtest/gtest.h>

namespace step_driver_pass_test {

using kalvren::peertopeer::Swap;
using kalvren::test::kPeer;
using kalvren::test::SpinUntil;
using namespace std::chrono_literals;

using StepDriverPassTest = kalvren::test::SwapProcessorFixture;

// The processor's pass runs the driver: a failed time-lock check reaches the peer's queue, and
// the swap's error path then closes it without telling the peer anything more.
TEST_F(StepDriverPassTest, AFailedTimelockIsReportedOnceAndTheErrorPathClosesTheSwap)
{
    Swap swap = OwnSwap("short-lock", Swap::Role::Taker, Swap::State::ReadyForDeploy);
    swap.communication.alpha_timelock_duration_secs = 299;
    Store(swap);
    kalvren::swapprocessor::SwapStepDriver driver({});
    const auto stepping = steps_.Then(driver);

    Processor().Start();

    ASSERT_TRUE(SpinUntil([] { return Stored("short-lock") && Stored("short-lock")->state == Swap::State::Error; }, 10s));
    ASSERT_TRUE(AwaitSteps(2));
    processor_->Stop();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, kPeer);
    EXPECT_EQ(sent[0].second.swap_data().action(), kalvren::peertopeer::protocol::timelock_verify_action);
    EXPECT_FALSE(sent[0].second.swap_data().success());
    const Swap stored = *Stored("short-lock");
    EXPECT_TRUE(stored.error_state);
    EXPECT_EQ(stored.send_queue.Size(), 1);
    EXPECT_FALSE(steps_.SendOnErrorPath());
}

} // namespace step_driver_pass_test
