#pragma once

#include <functional>
#include <memory>

class QObject;

namespace kalvren::orderservice {

// Runs jobs one after another on a thread of its own and hands the result of each job, a
// function, to the receiver's thread, where it runs in the order the jobs were posted.
//
// Post is called on the receiver's thread. Destroying the reader does not wait: jobs not begun
// are dropped, the running one finishes on the reader's thread, and no result runs after the
// destructor returned. The thread then ends by itself and frees what it shared with the reader.
class SequentialReader {
public:
    // What a job gives back: run on the receiver's thread; may be empty.
    using Result = std::function<void()>;
    using Job = std::function<Result()>;

    // `receiver` must outlive the reader.
    explicit SequentialReader(QObject* receiver);
    ~SequentialReader();
    SequentialReader(const SequentialReader&) = delete;
    SequentialReader& operator=(const SequentialReader&) = delete;

    void Post(Job job);

private:
    struct Queue;

    static void Run(const std::shared_ptr<Queue>& queue);

    std::shared_ptr<Queue> m_queue;
};

} // namespace kalvren::orderservice
