#include "orderservice/SequentialReader.h"

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kalvren::orderservice {

// Shared by the reader and its thread; the receiver is null once the reader is gone.
struct SequentialReader::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    QObject* receiver = nullptr;
};

SequentialReader::SequentialReader(QObject* receiver)
    : m_queue(std::make_shared<Queue>())
{
    m_queue->receiver = receiver;
    std::thread([queue = m_queue] { Run(queue); }).detach();
}

SequentialReader::~SequentialReader()
{
    const std::lock_guard<std::mutex> lock(m_queue->mutex);
    m_queue->receiver = nullptr;
    m_queue->jobs.clear();
    m_queue->wake.notify_one();
}

void SequentialReader::Post(Job job)
{
    const std::lock_guard<std::mutex> lock(m_queue->mutex);
    m_queue->jobs.push_back(std::move(job));
    m_queue->wake.notify_one();
}

void SequentialReader::Run(const std::shared_ptr<Queue>& queue)
{
    std::unique_lock<std::mutex> lock(queue->mutex);
    for (;;) {
        queue->wake.wait(lock, [&queue] { return !queue->jobs.empty() || queue->receiver == nullptr; });
        if (queue->receiver == nullptr)
            return;
        Job job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
        lock.unlock();
        Result result = job();
        job = nullptr;
        lock.lock();
        // Posted under the lock: the receiver cannot be destroyed in between, and what was
        // posted to it before it is destroyed is discarded with it.
        if (queue->receiver != nullptr) {
            QMetaObject::invokeMethod(
                queue->receiver,
                [result = std::move(result)] {
                    if (result)
                        result();
                },
                Qt::QueuedConnection);
        }
    }
}

} // namespace kalvren::orderservice
