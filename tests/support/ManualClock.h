#pragma once

#include "common/Clock.h"

#include <atomic>
#include <cstdint>

namespace kalvren::test {

// Holds the swaps' clock at a time the test sets, for as long as it lives; the system clock
// comes back when it goes.
class ManualClock {
public:
    explicit ManualClock(std::int64_t secs = 1700000000)
        : m_msecs(secs * 1000)
    {
        kalvren::common::Clock::SetSource([this] { return m_msecs.load(); });
    }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;
    ~ManualClock() { kalvren::common::Clock::SetSource({}); }

    std::int64_t Secs() const { return m_msecs / 1000; }
    void SetSecs(std::int64_t secs) { m_msecs = secs * 1000; }
    void SetMSecs(std::int64_t msecs) { m_msecs = msecs; }
    void AdvanceSecs(std::int64_t secs) { m_msecs += secs * 1000; }

private:
    std::atomic<std::int64_t> m_msecs;
};

} // namespace kalvren::test
