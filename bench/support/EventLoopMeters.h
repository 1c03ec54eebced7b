#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>

// Waiting and measuring on the benchmark's own thread, whose event loop the code measured needs.
namespace kalvren::bench {

// Turns the event loop, in turns of at most `stepMs`, until `condition` holds; whether it did
// within `timeoutMs`.
template <typename Condition> bool RunUntil(Condition condition, int timeoutMs, int stepMs = 5)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(stepMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The longest gap between turns of this thread's event loop while it lives, as a 1 ms timer on
// the thread sees it: how long the thread was held up at a time.
class GuiGapMeter {
public:
    GuiGapMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_longest = std::max(m_longest, m_sinceLast.restart()); });
        m_sinceLast.start();
        m_timer.start();
    }

    // Also counts the time since the last turn.
    qint64 LongestMs() const { return std::max(m_longest, m_sinceLast.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    qint64 m_longest = 0;
};

} // namespace kalvren::bench
