#include "common/OwnedTasks.h"

#include "common/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace owned_tasks_test {

using kalvren::common::OwnedTasks;

TEST(OwnedTasksTest, CloseWaitsForTheRunningTaskWhileTheOwnersOtherWorkIsNotWaitedFor)
{
    thread_pool pool(2);
    OwnedTasks tasks;
    std::promise<void> started, release, otherRelease;
    std::atomic<bool> finished { false };
    auto own = pool.submit(tasks.Guard([&, go = release.get_future().share()] {
        started.set_value();
        go.wait();
        finished = true;
        return 7;
    }));
    // Work of another owner on the same pool, still waiting when the owner closes.
    auto other = pool.submit([go = otherRelease.get_future().share()] { go.wait(); });
    started.get_future().wait();

    auto closed = std::async(std::launch::async, [&] {
        tasks.Close();
        return finished.load();
    });
    release.set_value();
    EXPECT_TRUE(closed.get()) << "Close returned while the task ran";
    EXPECT_EQ(own.get(), 7);
    EXPECT_EQ(other.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    otherRelease.set_value();
    other.get();
}

TEST(OwnedTasksTest, ATaskStillQueuedAtCloseThrowsInsteadOfRunning)
{
    thread_pool pool(1);
    pool.pause();
    OwnedTasks tasks;
    bool ran = false;
    auto queued = pool.submit(tasks.Guard([&ran] { ran = true; }));
    tasks.Close();
    pool.unpause();
    EXPECT_THROW(queued.get(), OwnedTasks::Closed);
    EXPECT_FALSE(ran);
}

} // namespace owned_tasks_test
