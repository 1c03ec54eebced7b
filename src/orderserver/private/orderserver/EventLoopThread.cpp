/*
 * Runs a Qt event loop on a std::thread: the constructor starts it and waits for it, Stop() queues
 * a quit and joins.
 */
#include "orderserver/EventLoopThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <future>

namespace kalvren::orderservice {

EventLoopThread::EventLoopThread()
{
    std::promise<void> ready;
    m_system = std::thread([this, &ready] {
        QEventLoop loop;
        m_thread = QThread::currentThread();
        m_loop = &loop;
        ready.set_value();
        loop.exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    // Without this wait the constructor could return with m_thread and m_loop unset, and `ready`
    // would be gone while the thread still uses it.
    ready.get_future().wait();
}

EventLoopThread::~EventLoopThread()
{
    Stop();
}

void EventLoopThread::Stop()
{
    if (!m_system.joinable())
        return;
    QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
    m_system.join();
    m_loop = nullptr;
    m_thread = nullptr;
}

} // namespace kalvren::orderservice
