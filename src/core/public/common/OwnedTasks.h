#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace kalvren::common {

// The tasks one owner hands to a pool that others share, so that the owner's end waits for its
// own tasks alone. Waiting for the whole pool would also wait for the other owners' work, which
// may be waiting for answers that only the waiting thread delivers. Any thread.
class OwnedTasks {
public:
    // Thrown by a guarded task that had not started when Close began, instead of running it.
    struct Closed : std::runtime_error {
        Closed() : std::runtime_error("the task's owner is gone") {}
    };

    OwnedTasks() = default;
    OwnedTasks(const OwnedTasks&) = delete;
    OwnedTasks& operator=(const OwnedTasks&) = delete;

    // `task` as one that counts as running until it returns; it throws Closed without running
    // when it starts after Close began.
    template <typename Task> auto Guard(Task&& task) const
    {
        return [state = m_state, task = std::forward<Task>(task)]() mutable {
            const Running running(*state);
            return task();
        };
    }

    // Lets no guarded task start from now on, then returns once none is running. Must not be
    // called from a guarded task.
    void Close();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        bool closed = false;
        int running = 0;
    };

    // Counts one task as running for its life; throws Closed once the tasks are closed.
    class Running {
    public:
        explicit Running(State& state);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        State& m_state;
    };

    // Shared with the guarded tasks, which may start after their owner is gone.
    const std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace kalvren::common
