#include "common/ThreadPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <stdexcept>

namespace thread_pool_test {

TEST(ThreadPoolTest, ResultsAndTrueForTasksWithoutResult)
{
    thread_pool pool(2);
    auto value = pool.submit([] { return 42; });
    auto done = pool.submit([] {});
    EXPECT_EQ(value.get(), 42);
    EXPECT_TRUE(done.get());
}

TEST(ThreadPoolTest, ExceptionReachesTheFutureAndTheWorkerGoesOn)
{
    thread_pool pool(1);
    auto failing = pool.submit([]() -> int { throw std::runtime_error("no fee"); });
    auto next = pool.submit([] { return std::string("next"); });
    try {
        failing.get();
        FAIL() << "expected the task's exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no fee");
    }
    EXPECT_EQ(next.get(), "next");
}

TEST(ThreadPoolTest, OneWorkerRunsTasksInSubmissionOrder)
{
    thread_pool pool(1);
    std::vector<int> order;
    std::vector<std::future<bool>> futures;
    for (int i = 0; i < 20; ++i)
        futures.push_back(pool.submit([&order, i] { order.push_back(i); }));
    for (auto& f : futures)
        f.get();
    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
}

TEST(ThreadPoolTest, IdleWaitAndDestructionRunEveryQueuedTask)
{
    std::atomic<int> ran { 0 };
    {
        thread_pool pool(2);
        pool.wait_until_idle(); // nothing queued: returns at once
        for (int i = 0; i < 10; ++i)
            pool.submit([&ran] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++ran;
            });
        pool.wait_until_idle();
        EXPECT_EQ(ran.load(), 10);
        EXPECT_EQ(pool.get_tasks_total(), 0u);
        for (int i = 0; i < 10; ++i)
            pool.submit([&ran] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 20);
}

TEST(ThreadPoolTest, PausedPoolTakesNoTaskAndIdleMeansNoneRunning)
{
    thread_pool pool(2);
    pool.pause();
    std::atomic<int> ran { 0 };
    auto queued = pool.submit([&ran] { ++ran; });
    pool.wait_until_idle();
    EXPECT_EQ(queued.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    pool.unpause();
    queued.get();
    EXPECT_EQ(ran.load(), 1);
}

// What a task finds of its mark: whether it has one and whether it is abandoned.
struct MarkSeen {
    bool marked = false;
    bool abandoned = false;
};

MarkSeen SeenByTask(thread_pool& pool)
{
    return pool
        .submit([] {
            const auto mark = kalvren::common::Abandonment::OfThisThread();
            return MarkSeen { mark != nullptr, mark && mark->IsAbandoned() };
        })
        .get();
}

// The pool's end abandons the work no one else can: the tasks of threads without mark, those
// running and those still to come; a task under its submitter's mark keeps that one.
TEST(ThreadPoolTest, AbandoningUnmarkedWorkReachesTheTasksOfThreadsWithoutMarkOnly)
{
    thread_pool pool(2);
    const MarkSeen before = SeenByTask(pool);
    EXPECT_TRUE(before.marked);
    EXPECT_FALSE(before.abandoned);

    const auto own = std::make_shared<kalvren::common::Abandonment>();
    pool.AbandonUnmarkedWork();
    EXPECT_TRUE(SeenByTask(pool).abandoned);
    const kalvren::common::Abandonment::Scope scope(own);
    EXPECT_FALSE(SeenByTask(pool).abandoned);
    own->Abandon();
    EXPECT_TRUE(SeenByTask(pool).abandoned);
}

TEST(ThreadPoolTest, Sizing)
{
    EXPECT_EQ(thread_pool(0).get_thread_count(), std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(thread_pool(3).get_thread_count(), 3u);
    struct Case {
        std::uint32_t hardware;
        std::uint32_t workers;
    };
    for (const auto& c : { Case { 0, 16 }, Case { 8, 16 }, Case { 15, 16 }, Case { 16, 15 }, Case { 32, 31 } })
        EXPECT_EQ(ChoosePoolSize(c.hardware), c.workers) << c.hardware;
}

} // namespace thread_pool_test
