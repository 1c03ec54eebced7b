#include "common/ThreadPool.h"

#include <chrono>

thread_pool::thread_pool(const std::uint32_t& threadCount)
    : m_threadCount(threadCount ? threadCount : std::max(1u, std::thread::hardware_concurrency()))
{
    m_threads.reserve(m_threadCount);
    for (std::uint32_t i = 0; i < m_threadCount; ++i)
        m_threads.emplace_back(&thread_pool::Worker, this);
}

thread_pool::~thread_pool()
{
    wait_until_idle();
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_running = false;
    }
    m_queueChanged.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void thread_pool::Enqueue(std::function<void()> task)
{
    // Counted before it becomes visible, so an idle wait never sees 0 while it is queued.
    ++m_tasksTotal;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_tasks.push(std::move(task));
    }
    m_queueChanged.notify_one();
}

void thread_pool::Worker()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            // An idle worker sleeps until it is notified: of a new task, of the pool's unpause
            // or of its shut-down. (Waking it on a timer instead costs every idle pool CPU time.)
            m_queueChanged.wait(lock, [this] { return !m_running || (!m_paused && !m_tasks.empty()); });
            if (!m_running)
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop();
        }
        task();
        --m_tasksTotal;
    }
}

void thread_pool::pause()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_paused = true;
}

void thread_pool::unpause()
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_paused = false;
    }
    m_queueChanged.notify_all();
}

std::size_t thread_pool::QueuedCount()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_tasks.size();
}

void thread_pool::Sleep() const
{
    if (const std::uint32_t duration = sleep_duration)
        std::this_thread::sleep_for(std::chrono::microseconds(duration));
    else
        std::this_thread::yield();
}

void thread_pool::wait_until_idle()
{
    for (;;) {
        const std::uint32_t total = m_tasksTotal;
        if (!m_paused ? total == 0 : total == QueuedCount())
            return;
        Sleep();
    }
}

std::uint32_t ChoosePoolSize(std::uint32_t hardwareThreads)
{
    return hardwareThreads < 16 ? 16 : hardwareThreads - 1;
}
