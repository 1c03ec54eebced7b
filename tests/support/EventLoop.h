#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <type_traits>
#include <utility>

// The code under test lives on the main thread and is driven by its event loop, while its
// callers wait on worker threads. These helpers keep the main thread's loop turning.
namespace kalvren::test {

// Handles the main thread's events for a few milliseconds, sleeping while there are none.
inline void TurnEventLoop()
{
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
}

// Turns the event loop until `condition` holds or the time is up; whether it holds.
template <typename Condition> bool SpinUntil(Condition condition, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout.count())
            return false;
        TurnEventLoop();
    }
    return true;
}

// Turns the event loop for the given time.
inline void Spin(std::chrono::milliseconds duration)
{
    SpinUntil([] { return false; }, duration);
}

// Turns the event loop until the future of some work is ready; when it is not within
// `timeout`, ends the test program with a message naming `caller`.
template <typename Future>
void AwaitWorkOrAbort(const Future& future, std::chrono::milliseconds timeout, const char* caller)
{
    if (!SpinUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, timeout)) {
        std::fprintf(
            stderr, "%s: the work was not done within %lld ms\n", caller, static_cast<long long>(timeout.count()));
        std::fflush(stderr);
        std::abort();
    }
}

// Runs `work` on a worker thread while the event loop turns; returns its result or rethrows
// what it threw. Work not done within `timeout` ends the test program with a message: it
// cannot be stopped, and would go on using the test's state after the test has failed.
template <typename Work> auto CallOnWorker(Work&& work, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    auto future = std::async(std::launch::async, std::forward<Work>(work));
    AwaitWorkOrAbort(future, timeout, "CallOnWorker");
    return future.get();
}

// Runs `work` on a QThread of its own, whose event loop serves the sockets and timers that
// `work` makes and turns, while this thread's loop turns; returns its result or rethrows what it
// threw. Unlike CallOnWorker's thread, which has no event dispatcher until its first event loop
// (a socket made before that never hears of its connection), it may own Qt objects. Work not
// done within `timeout` ends the test program with a message, as with CallOnWorker.
template <typename Work>
auto CallOnEventThread(Work&& work, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    std::packaged_task<std::invoke_result_t<Work>()> task(std::forward<Work>(work));
    auto future = task.get_future();
    QThread thread;
    QObject context;
    context.moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(&context, [&task] { task(); }, Qt::QueuedConnection);
    AwaitWorkOrAbort(future, timeout, "CallOnEventThread");
    thread.quit();
    thread.wait();
    return future.get();
}

// Waits for a future while the event loop turns; its value, or what it threw. Throws
// std::runtime_error when it is not ready in time.
template <typename T> T AwaitFuture(std::future<T> future, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    if (!SpinUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, timeout))
        throw std::runtime_error("the future was not ready in time");
    return future.get();
}

} // namespace kalvren::test
