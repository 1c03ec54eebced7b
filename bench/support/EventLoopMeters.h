#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

// Waiting on the benchmark's own thread, whose event loop the code measured needs.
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

} // namespace kalvren::bench
