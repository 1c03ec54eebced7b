#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <ctime>

#include <algorithm>

namespace kalvren::bench {

// The longest gap between two ticks of a 1 ms timer on the GUI thread, while it lives, in wall
// time and in the thread's own CPU time: on a busy machine the wall gap also holds the time the
// thread waited for a processor, while the CPU time between two ticks is work done on it. On a
// virtual machine whose host does not report stolen time, a pause of the virtual processor
// while the thread runs (even inside the event loop's poll) counts as its CPU time too: a
// rare long CPU gap with no event dispatched in it is the machine, not the program.
class GuiGapMeter {
public:
    GuiGapMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        sinceTick_.start();
        lastCpu_ = ThreadCpuNs();
        timer_.start(1);
    }

    // Up to now, in milliseconds, the gap still open included.
    double LargestMs()
    {
        Tick();
        return static_cast<double>(largest_) / 1e6;
    }
    double LargestCpuMs()
    {
        Tick();
        return static_cast<double>(largestCpu_) / 1e6;
    }

private:
    static qint64 ThreadCpuNs()
    {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    void Tick()
    {
        const qint64 cpu = ThreadCpuNs();
        largest_ = std::max(largest_, sinceTick_.nsecsElapsed());
        largestCpu_ = std::max(largestCpu_, cpu - lastCpu_);
        sinceTick_.restart();
        lastCpu_ = cpu;
    }

    QTimer timer_;
    QElapsedTimer sinceTick_;
    qint64 lastCpu_ = 0;
    qint64 largest_ = 0;
    qint64 largestCpu_ = 0;
};

} // namespace kalvren::bench
