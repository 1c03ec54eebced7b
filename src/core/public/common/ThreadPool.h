#pragma once

#include "common/Abandonment.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <type_traits>
#include <vector>

// A fixed set of worker threads taking tasks from one first-in-first-out queue. Submitting a
// task returns a future of its result, or of true for a task without result; an exception the
// task throws reaches only that future. A task runs under the Abandonment mark of the thread that
// submitted it, so that abandoning work reaches the requests of the tasks it handed on; a thread
// without mark hands on the pool's own, which AbandonUnmarkedWork abandons.
class thread_pool {
public:
    // 0 threads means as many as the hardware reports.
    explicit thread_pool(const std::uint32_t& threadCount = 0);
    ~thread_pool();

    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;

    template <typename F, typename R = std::invoke_result_t<std::decay_t<F>>>
    auto submit(F&& task) -> std::future<std::conditional_t<std::is_void_v<R>, bool, R>>
    {
        using Result = std::conditional_t<std::is_void_v<R>, bool, R>;
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        auto mark = kalvren::common::Abandonment::OfThisThread();
        if (!mark)
            mark = m_unmarkedWork;
        Enqueue([promise, mark = std::move(mark), task = std::forward<F>(task)]() mutable {
            const kalvren::common::Abandonment::Scope scope(std::move(mark));
            try {
                if constexpr (std::is_void_v<R>) {
                    task();
                    promise->set_value(true);
                } else {
                    promise->set_value(task());
                }
            } catch (...) {
                try {
                    promise->set_exception(std::current_exception());
                } catch (...) {
                }
            }
        });
        return future;
    }

    // Returns when no submitted task is queued or running (when paused: none is running).
    void wait_until_idle();

    // For the pool's owner at its end: the tasks submitted by threads without mark give up their
    // network waits at once, and their later requests fail before they are sent; so do those
    // submitted from now on. Work under marks of its own is its owners' to abandon. Any thread.
    void AbandonUnmarkedWork() { m_unmarkedWork->Abandon(); }

    std::uint32_t get_thread_count() const { return m_threadCount; }
    std::uint32_t get_tasks_total() const { return m_tasksTotal; }

    // While paused, workers take no new task; unpause() lets them take the queued ones.
    void pause();
    void unpause();

    // How long wait_until_idle() sleeps between two looks, in microseconds; 0 yields instead.
    std::atomic<std::uint32_t> sleep_duration { 1000 };

private:
    void Enqueue(std::function<void()> task);
    void Worker();
    void Sleep() const;
    std::size_t QueuedCount();

    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::atomic<bool> m_running { true };
    // Changed under m_queueMutex, so that a worker about to sleep cannot miss the change.
    std::atomic<bool> m_paused { false };
    std::queue<std::function<void()>> m_tasks;
    const std::shared_ptr<kalvren::common::Abandonment> m_unmarkedWork = std::make_shared<kalvren::common::Abandonment>();
    std::uint32_t m_threadCount;
    std::vector<std::thread> m_threads;
    std::atomic<std::uint32_t> m_tasksTotal { 0 };
};

// The wallet's pool size for a machine that reports `hardwareThreads`: 16 when it reports
// fewer than 16 (0 included), otherwise one fewer than reported.
std::uint32_t ChoosePoolSize(std::uint32_t hardwareThreads);
