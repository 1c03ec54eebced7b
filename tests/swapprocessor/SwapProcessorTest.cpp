#include "swapprocessor/SwapProcessorFixture.h"

#include "common/ThreadPool.h"
#include "network/Error.h"
#include "network/JsonRpcCall.h"
#include "network/LinkDeadline.h"

#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace swap_processor_test {

using kalvren::peertopeer::Swap;
using kalvren::peertopeer::protocol::GenericP2pMessage;
using kalvren::swapprocessor::SwapProcessor;
using kalvren::test::kPeer;
using kalvren::test::kStranger;
using kalvren::test::SpinUntil;
using namespace std::chrono_literals;

using SwapProcessorTest = kalvren::test::SwapProcessorFixture;

TEST_F(SwapProcessorTest, LoadsThisInstallationsSwapsThatNeedWorkAndSkipsAnUnreadableRow)
{
    Store(OwnSwap("funding", Swap::Role::Taker));
    Store(OwnSwap("done", Swap::Role::Maker, Swap::State::Finished));
    Swap failed = OwnSwap("failed-with-message", Swap::Role::Maker, Swap::State::Error);
    failed.error_state = true;
    failed.send_queue.Enqueue(Queued("{m1}", kalvren::common::Clock::NowSecs()));
    Store(failed);
    Swap others = OwnSwap("others", Swap::Role::Taker);
    others.taker->id = kStranger;
    Store(others);
    RunSql("INSERT INTO swaps (order_id, json_data, state) VALUES ('broken', '{\"id\": \"broken\", \"role\": ', 7);");

    Processor().Start();
    // Each swap steps on a thread of its own: on a busy machine one may run many steps before
    // the other's first. Once both have, a few passes more give the others a chance to show.
    ASSERT_TRUE(SpinUntil([this] { return steps_.Stepped().size() >= 2; }, 10s));
    ASSERT_TRUE(AwaitSteps(6));
    EXPECT_EQ(steps_.Stepped(), (std::set<std::string> { "funding", "failed-with-message" }));
    EXPECT_FALSE(steps_.SendOnErrorPath());
    EXPECT_EQ(processor_->SwapInProgressCount(), 1);
    EXPECT_FALSE(Stored("broken")) << "the unreadable row stays as it is, unread";
}

TEST_F(SwapProcessorTest, StartAndStopRunOneWorkerAtATime)
{
    SwapProcessor& processor = Processor();
    processor.Stop();
    EXPECT_FALSE(processor.IsStarted()) << "stop before start does nothing";
    Store(OwnSwap("funding", Swap::Role::Taker));
    processor.Start();
    processor.Start();
    EXPECT_TRUE(processor.IsStarted());
    processor.Stop();
    EXPECT_FALSE(processor.IsStarted());
    processor.Start();
    EXPECT_TRUE(processor.IsStarted());
    processor.Stop();
    EXPECT_FALSE(processor.IsStarted());
}

// A step that waits for an answer which only the GUI thread's event loop delivers, as a
// network request's does; or for one that never comes.
TEST_F(SwapProcessorTest, StopReturnsSoonWhileAStepWaitsAndKeepsTheEventLoopTurning)
{
    struct Case {
        const char* name;
        bool answered;
    };
    for (const Case& test : { Case { "answer through the event loop", true }, Case { "no answer", false } }) {
        SCOPED_TRACE(test.name);
        Store(OwnSwap("waiting", Swap::Role::Taker));
        std::atomic<bool> waiting { false };
        std::atomic<bool> stopping { false };
        std::atomic<bool> gotAnswer { false };
        const auto work = steps_.Run([&](Swap&) {
            waiting = true;
            while (!stopping)
                std::this_thread::sleep_for(1ms);
            // Asked for only now, so that only Stop's own event handling can deliver it.
            auto answer = std::make_shared<std::promise<void>>();
            if (test.answered)
                QMetaObject::invokeMethod(qApp, [answer] { answer->set_value(); }, Qt::QueuedConnection);
            gotAnswer = answer->get_future().wait_for(3s) == std::future_status::ready;
        });
        // A test that fails early lets the step end before the work's end waits for it.
        const auto releaseAtEnd = qScopeGuard([&] { stopping = true; });
        SwapProcessor& processor = Processor();
        processor.Start();
        ASSERT_TRUE(SpinUntil([&] { return waiting.load(); }, 10s));
        stopping = true;
        QElapsedTimer elapsed;
        elapsed.start();
        processor.Stop();
        EXPECT_LT(elapsed.elapsed(), 2500);
        EXPECT_EQ(gotAnswer.load(), test.answered);
        EXPECT_EQ(processor.IsStarted(), !test.answered) << "a worker still waiting ends on its own";
        processor_.reset();
    }
}

// A window that closes asks the worker to stop and goes on with its event loop: the step under
// way ends in its own time, and meanwhile the count of unfinished swaps answers at once although
// the worker holds the swap list and the swap.
TEST_F(SwapProcessorTest, ARequestedStopReturnsAtOnceAndSaysWhenTheWorkerHasEnded)
{
    Store(OwnSwap("waiting", Swap::Role::Taker));
    Store(OwnSwap("done", Swap::Role::Maker, Swap::State::Finished));
    std::atomic<bool> stepping { false };
    std::atomic<bool> release { false };
    std::atomic<bool> released { false };
    const auto work = steps_.Run([&](Swap&) {
        stepping = true;
        for (int wait = 0; wait < 10000 && !release; ++wait)
            std::this_thread::sleep_for(1ms);
        released = release.load();
    });
    SwapProcessor& processor = Processor();
    QSignalSpy stopped(&processor, &SwapProcessor::Stopped);
    processor.Start();
    ASSERT_TRUE(SpinUntil([&] { return stepping.load(); }, 10s));

    processor.RequestStop();
    EXPECT_TRUE(processor.IsStarted()) << "the step under way is still running";
    EXPECT_EQ(processor.SwapInProgressCount(), 1);
    kalvren::test::TurnEventLoop();
    EXPECT_EQ(stopped.count(), 0);

    release = true;
    ASSERT_TRUE(SpinUntil([&] { return stopped.count() == 1; }, 10s));
    EXPECT_TRUE(released.load()) << "the stop waited for nothing on the calling thread";
    EXPECT_FALSE(processor.IsStarted());
    const int steps = steps_.Calls();
    kalvren::test::Spin(100ms);
    EXPECT_EQ(steps_.Calls(), steps) << "no pass after the stop";

    // Started again, the processor can be asked to stop again; with no worker the answer comes
    // at once.
    steps_.Retire();
    processor.Start();
    ASSERT_TRUE(AwaitSteps(1));
    processor.RequestStop();
    ASSERT_TRUE(SpinUntil([&] { return stopped.count() == 2; }, 10s));
    processor.RequestStop();
    ASSERT_TRUE(SpinUntil([&] { return stopped.count() == 3; }, 10s));
}

// The wallet's end asks the swaps to stop and then stops them: the requested stop's own check
// may end the worker while the stop waits for it, turning the event loop. The stop then finds
// the worker ended; nothing is joined twice.
TEST_F(SwapProcessorTest, AStopAfterARequestedStopEndsTheWorkerOnce)
{
    Store(OwnSwap("waiting", Swap::Role::Taker));
    std::atomic<bool> stepping { false };
    std::atomic<bool> release { false };
    const auto work = steps_.Run([&](Swap&) {
        stepping = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    const auto releaseAtEnd = qScopeGuard([&] { release = true; });
    SwapProcessor& processor = Processor();
    QSignalSpy stopped(&processor, &SwapProcessor::Stopped);
    processor.Start();
    ASSERT_TRUE(SpinUntil([&] { return stepping.load(); }, 10s));

    processor.RequestStop();
    // Released from within Stop's wait, which goes on only once the requested stop's check has
    // ended the worker.
    bool endedByTheRequest = false;
    QTimer::singleShot(0, [&] {
        release = true;
        endedByTheRequest = SpinUntil([&] { return stopped.count() == 1; }, 10s);
    });
    processor.Stop();

    EXPECT_TRUE(endedByTheRequest);
    EXPECT_FALSE(processor.IsStarted());
}

// A request whose answer never comes, as on a link that holds every byte back longer than the
// test runs; each exchange counts what it sends.
class UnansweredRequest : public kalvren::core::JsonRpcCall<int> {
public:
    void ProcessResponse(const nlohmann::json&) override {}
};

// Closing the window pauses the swaps without a network round trip: the step under way gives up
// the answer it waits for, and neither it nor a pool task it handed work to sends anything more.
// Started again, the steps' requests go out as before.
TEST_F(SwapProcessorTest, ARequestedStopAbandonsTheStepsNetworkWaitsAndSendsNothingMore)
{
    Store(OwnSwap("waiting", Swap::Role::Taker));
    thread_pool accountTasks(1);
    kalvren::core::LinkDeadline link;
    std::atomic<int> sent { 0 };
    std::mutex outcomesMutex;
    std::vector<std::string> outcomes;
    const auto exchange = [&]() -> std::string {
        UnansweredRequest request;
        try {
            kalvren::core::ExchangeOnLink<int>(link, request, [&] { ++sent; }, [] {});
            return "answered";
        } catch (const kalvren::core::Error& error) {
            return std::to_string(error.code) + " " + error.message;
        }
    };
    const auto work = steps_.Run([&](Swap&) {
        std::vector<std::string> step { exchange(), exchange(), accountTasks.submit(exchange).get() };
        std::lock_guard<std::mutex> lock(outcomesMutex);
        outcomes.insert(outcomes.end(), step.begin(), step.end());
    });
    SwapProcessor& processor = Processor();
    QSignalSpy stopped(&processor, &SwapProcessor::Stopped);

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        processor.Start();
        ASSERT_TRUE(SpinUntil([&] { return sent.load() == run; }, 10s)) << "the step's first request went out";
        processor.RequestStop();
        ASSERT_TRUE(SpinUntil([&] { return stopped.count() == run; }, 10s)) << "the pause waited for no answer";
        EXPECT_EQ(sent.load(), run) << "nothing was sent once the pause began";
        std::lock_guard<std::mutex> lock(outcomesMutex);
        EXPECT_EQ(outcomes, std::vector<std::string>(3 * run, "3 abandoned"));
    }
}

TEST_F(SwapProcessorTest, AThrowingStepIsLoggedForItsSwapAndThePassGoesOn)
{
    Store(OwnSwap("throws", Swap::Role::Taker));
    Store(OwnSwap("fine", Swap::Role::Maker));
    std::map<std::string, int> steps;
    std::mutex stepsMutex;
    const auto work = steps_.Run([&](Swap& swap) {
        int call = 0;
        {
            std::lock_guard<std::mutex> lock(stepsMutex);
            call = ++steps[swap.id];
        }
        if (swap.id != "throws")
            return;
        swap.state = Swap::State::Funding;
        switch (call % 3) {
        case 0:
            throw kalvren::core::Error(3, "timeout");
        case 1:
            throw std::runtime_error("broken step");
        default:
            throw 7;
        }
    });
    Processor().Start();
    ASSERT_TRUE(SpinUntil(
        [&] {
            std::lock_guard<std::mutex> lock(stepsMutex);
            return steps["throws"] >= 4 && steps["fine"] >= 4;
        },
        10s));
    // What a step changed before it threw is kept and stored.
    ASSERT_TRUE(SpinUntil([] { return Stored("throws") && Stored("throws")->state == Swap::State::Funding; }, 10s));
}

TEST_F(SwapProcessorTest, AFailedSaveIsTriedAgainEveryPassUntilItSucceeds)
{
    Store(OwnSwap("changing", Swap::Role::Taker));
    const auto work = steps_.Run([](Swap& swap) { swap.state = Swap::State::Funding; });
    SwapProcessor& processor = Processor();
    // Every write fails from now on.
    RunSql("ALTER TABLE swaps RENAME TO swaps_away;");
    RunSql("CREATE TABLE swaps (order_id TEXT PRIMARY KEY, json_data TEXT, state INTEGER, CHECK (0));");
    processor.Start();
    ASSERT_TRUE(AwaitSteps(3));
    steps_.Retire();
    ASSERT_TRUE(AwaitSteps(2));
    RunSql("DROP TABLE swaps;");
    RunSql("ALTER TABLE swaps_away RENAME TO swaps;");
    // The step changes nothing any more: only the retry can store the change.
    EXPECT_TRUE(SpinUntil([] { return Stored("changing") && Stored("changing")->state == Swap::State::Funding; }, 10s));
}

// Back after a stop the head goes at once, whenever it went last; then again each 30 seconds.
TEST_F(SwapProcessorTest, TheQueueHeadIsSentAgainOnce30SecondsHavePassed)
{
    kalvren::test::ManualClock clock(1800000000);
    Swap swap = OwnSwap("queued", Swap::Role::Taker, Swap::State::ReadyForDeploy);
    swap.send_queue.Enqueue(Queued("{first}", 1800000000 - 5));
    swap.send_queue.Enqueue(Queued("{second}", 1800000000 - 5));
    Store(swap);
    Processor().Start();
    ASSERT_TRUE(SpinUntil([this] { return Sent().size() == 1; }, 10s));
    EXPECT_EQ(Sent()[0].second.message_id(), "{first}");
    clock.SetSecs(1800000029);
    ASSERT_TRUE(AwaitSteps(3));
    EXPECT_EQ(Sent().size(), 1U);

    clock.SetSecs(1800000030);
    ASSERT_TRUE(SpinUntil([this] { return Sent().size() > 1; }, 10s));
    ASSERT_TRUE(AwaitSteps(3));
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2U) << "only the head goes again";
    EXPECT_EQ(sent[1].first, kPeer);
    EXPECT_EQ(sent[1].second.message_id(), "{first}");
    EXPECT_TRUE(SpinUntil(
        [] { return Stored("queued") && Stored("queued")->send_queue.Head().timestamp() == 1800000030; }, 10s));
}

TEST_F(SwapProcessorTest, OnlyThePeersPositiveConfirmationTakesAMessageOffTheQueue)
{
    struct Case {
        const char* name;
        const char* source;
        bool confirmed;
        bool dequeued;
    };
    const Case cases[] = {
        { "peer confirms", kPeer, true, true },
        { "someone else confirms", kStranger, true, false },
        { "peer refuses", kPeer, false, false },
    };
    int n = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string id = "confirm-" + std::to_string(n++);
        Swap swap = OwnSwap(id, Swap::Role::Taker, Swap::State::ReadyForDeploy);
        swap.send_queue.Enqueue(Queued("{" + id + "}", kalvren::common::Clock::NowSecs()));
        Store(swap);
        Processor().Start();
        Receive(test.source, Confirm("{" + id + "}", test.confirmed));
        ASSERT_TRUE(AwaitSteps(5));
        ASSERT_TRUE(Stored(id));
        EXPECT_EQ(Stored(id)->send_queue.IsEmpty(), test.dequeued);
        processor_.reset();
    }
}

TEST_F(SwapProcessorTest, AConfirmationForALaterEntryWaitsUntilItReachesTheHead)
{
    Swap swap = OwnSwap("two-queued", Swap::Role::Maker, Swap::State::ReadyForDeploy);
    swap.send_queue.Enqueue(Queued("{first}", kalvren::common::Clock::NowSecs()));
    swap.send_queue.Enqueue(Queued("{second}", kalvren::common::Clock::NowSecs()));
    Store(swap);
    Processor().Start();
    Receive(kPeer, Confirm("{second}", true));
    ASSERT_TRUE(AwaitSteps(5));
    ASSERT_EQ(Stored("two-queued")->send_queue.Size(), 2);
    Receive(kPeer, Confirm("{first}", true));
    EXPECT_TRUE(SpinUntil([] { return Stored("two-queued")->send_queue.IsEmpty(); }, 10s));
}

TEST_F(SwapProcessorTest, AFinishedSwapStopsResendingOnceItsLastExpiryIsLongPast)
{
    struct Case {
        const char* name;
        std::int64_t expiredSecsAgo;
        bool cleared;
    };
    const std::int64_t now = 1800000000;
    kalvren::test::ManualClock clock(now);
    int n = 0;
    for (const Case& test : { Case { "a day and a minute past", 24 * 3600 + 60, true },
             Case { "an hour past", 3600, false } }) {
        SCOPED_TRACE(test.name);
        const std::string id = "finished-" + std::to_string(n++);
        Swap swap = OwnSwap(id, Swap::Role::Taker, Swap::State::Finished);
        swap.communication.alpha_expiry = now - test.expiredSecsAgo;
        swap.communication.beta_expiry = swap.communication.alpha_expiry - 10800;
        swap.communication.alpha_utc_time_secs = swap.communication.alpha_expiry - 21600;
        // Due to go again at once, unless the swap has given up on it.
        swap.send_queue.Enqueue(Queued("{unanswered-" + id + "}", now - 30));
        Store(swap);
        Processor().Start();
        if (test.cleared)
            EXPECT_TRUE(SpinUntil([&] { return Stored(id)->send_queue.IsEmpty(); }, 10s));
        else
            EXPECT_TRUE(SpinUntil([&] { return Sent().size() == 1; }, 10s));
        processor_.reset();
        EXPECT_EQ(Stored(id)->send_queue.IsEmpty(), test.cleared);
        EXPECT_TRUE(Sent().empty() == test.cleared);
    }
}

// How many times each swap was stepped; any thread.
class StepCounts {
public:
    void Add(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_steps[id];
    }
    int Of(const std::string& id) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_steps.find(id);
        return found == m_steps.end() ? 0 : found->second;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_steps;
};

// Two swaps with their own funding confirmed: "normal" on its normal path, "failed" on the
// failed one.
class ChainMoveTest : public SwapProcessorTest {
protected:
    void StoreANormalAndAFailedSwap()
    {
        Store(OwnSwap("normal", Swap::Role::Taker, Swap::State::FundSucceed));
        Swap failed = OwnSwap("failed", Swap::Role::Taker, Swap::State::FundSucceed);
        failed.error_state = true;
        Store(failed);
    }
};

// Between passes an hour apart: a chain that moved has the swap on its normal path stepped at
// once, not the failed one, which keeps the pace of the passes; a swap whose state moved forward
// is stepped again right after, once the pass has stored it, with nothing waking the worker.
TEST_F(ChainMoveTest, AMovedChainWakesTheSwapsOnTheirNormalPathAndAMovedSwapGoesOnOnceStored)
{
    StoreANormalAndAFailedSwap();
    StepCounts steps;
    std::atomic<bool> advance { false };
    std::mutex storedMutex;
    std::optional<Swap::State> storedWhenSteppedAgain;
    const auto work = steps_.Run([&](Swap& swap) {
        const bool normal = swap.id == "normal" && advance;
        std::optional<Swap::State> stored;
        if (normal && swap.state != Swap::State::FundSucceed)
            stored = Stored("normal")->state;
        if (normal && swap.state == Swap::State::FundSucceed)
            swap.state = Swap::State::ReadyForRedeem;
        {
            std::lock_guard<std::mutex> lock(storedMutex);
            if (!storedWhenSteppedAgain)
                storedWhenSteppedAgain = stored;
        }
        steps.Add(swap.id);
    });
    const auto stepsOf = [&](const std::string& id) { return steps.Of(id); };
    auto timing = Fast();
    timing.pass_interval = 1h;
    SwapProcessor& processor = Processor(timing);
    processor.Start();
    ASSERT_TRUE(SpinUntil([&] { return stepsOf("normal") == 1 && stepsOf("failed") == 1; }, 10s)) << "the first pass";

    processor.ChainMoved();
    // A failed swap woken with it would be stepped first: its id sorts first.
    ASSERT_TRUE(SpinUntil([&] { return stepsOf("normal") == 2; }, 10s));
    EXPECT_EQ(stepsOf("failed"), 1);

    advance = true;
    processor.ChainMoved();
    ASSERT_TRUE(SpinUntil([&] { return stepsOf("normal") == 4; }, 10s)) << "moved forward, then stepped again";
    {
        std::lock_guard<std::mutex> lock(storedMutex);
        EXPECT_EQ(storedWhenSteppedAgain, Swap::State::ReadyForRedeem);
    }
    EXPECT_EQ(stepsOf("failed"), 1);
}

// A chain that moves while a failed swap's step is under way leaves that swap to the pace of the
// passes once its step ends, as when it moves between steps.
TEST_F(ChainMoveTest, AFailedSwapSteppingWhenAChainMovesKeepsThePaceOfThePasses)
{
    StoreANormalAndAFailedSwap();
    StepCounts steps;
    std::atomic<bool> failedHeld { true };
    std::atomic<bool> failedStepping { false };
    const auto work = steps_.Run([&](Swap& swap) {
        if (swap.id == "failed") {
            failedStepping = true;
            while (failedHeld)
                std::this_thread::sleep_for(1ms);
        }
        steps.Add(swap.id);
    });
    const auto releaseAtEnd = qScopeGuard([&] { failedHeld = false; });
    const auto stepsOf = [&](const std::string& id) { return steps.Of(id); };
    auto timing = Fast();
    timing.pass_interval = 1h;
    Processor(timing).Start();
    ASSERT_TRUE(SpinUntil([&] { return stepsOf("normal") == 1 && failedStepping; }, 10s)) << "the first pass";

    processor_->ChainMoved();
    ASSERT_TRUE(SpinUntil([&] { return stepsOf("normal") == 2; }, 10s));
    failedHeld = false;
    // Each move is a turn of the worker after the failed swap's step ended.
    for (int moved = 3; moved <= 5; ++moved) {
        processor_->ChainMoved();
        ASSERT_TRUE(SpinUntil([&] { return stepsOf("normal") == moved; }, 10s));
    }
    processor_.reset();
    EXPECT_EQ(stepsOf("failed"), 1);
}

} // namespace swap_processor_test
