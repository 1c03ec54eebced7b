#pragma once

#include "common/ThreadPool.h"

#include <QFuture>
#include <QFutureInterface>

#include <memory>
#include <type_traits>
#include <utility>

namespace kalvren::wallet {

// Runs the screens' slow work on a worker pool (the wallet's own, so that the wallet's shut-down
// waits for it like for every account task) and hands its end to the GUI thread as a QFuture,
// which a QFutureWatcher follows. The pool must outlive the object and every task run on it.
// Any thread.
class Background {
public:
    explicit Background(thread_pool& pool) : m_pool(pool) { }

    // Queues `work`; the future finishes once it has run, with its result when it has one. A
    // throw of `work` finishes the future without a result: the task reports its failures itself.
    template <typename Work> auto Run(Work work) -> QFuture<std::invoke_result_t<Work&>>
    {
        using Result = std::invoke_result_t<Work&>;
        auto state = std::make_shared<QFutureInterface<Result>>();
        state->reportStarted();
        QFuture<Result> future = state->future();
        m_pool.submit([state, work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                } else {
                    state->reportResult(work());
                }
            } catch (...) {
            }
            state->reportFinished();
        });
        return future;
    }

private:
    thread_pool& m_pool;
};

} // namespace kalvren::wallet
