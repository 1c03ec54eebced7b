#pragma once

#include <thread>

class QEventLoop;
class QThread;

namespace kalvren::orderservice {

// A system thread that runs a Qt event loop for the objects moved to it, and that Stop() joins.
// A QThread's system thread is detached: it still runs, and frees Qt's data of the thread, after
// QThread::wait() has returned, so a process that ends right after its threads were waited for
// ends with that data neither freed nor referenced, and the leak check at its exit reports it.
// This thread has ended completely once Stop() returns.
// Make it, stop it and destroy it on one thread.
class EventLoopThread {
public:
    // Starts the thread; returns once its loop takes events.
    EventLoopThread();
    // Stops the thread (Stop()).
    ~EventLoopThread();
    EventLoopThread(const EventLoopThread&) = delete;
    EventLoopThread& operator=(const EventLoopThread&) = delete;

    // The thread to move objects to, until Stop().
    QThread* Thread() const { return m_thread; }
    // Ends the loop once it has handled the events posted before, deletes what was deleted later
    // on the thread, and joins it. Objects moved to it must be deleted by then (deleteLater()
    // before Stop() is enough). Does nothing the second time.
    void Stop();

private:
    QThread* m_thread = nullptr;
    QEventLoop* m_loop = nullptr;
    std::thread m_system;
};

} // namespace kalvren::orderservice
