#pragma once

#include <chrono>
#include <cstdint>
#include <random>

namespace kalvren::core {

// The waits between attempts at a server that does not answer: the first is `first`, each
// next one twice the one before, up to `ceiling`; each is drawn at random between half of that
// and all of it, so that the many clients that lost one server do not all come back at the same
// moment. Not thread-safe.
class BackOff {
public:
    // A `ceiling` below `first` is taken as `first`: every wait is then `first`, drawn as above.
    BackOff(std::chrono::milliseconds first, std::chrono::milliseconds ceiling,
        std::uint32_t seed = std::random_device()());

    // The wait before the next attempt; counts the attempt.
    std::chrono::milliseconds Next();
    // After a success: the next wait is the first again.
    void Reset();
    // Attempts counted since the last Reset.
    int Attempts() const { return m_attempts; }

private:
    const std::chrono::milliseconds m_first;
    const std::chrono::milliseconds m_ceiling;
    std::minstd_rand m_random;
    int m_attempts = 0;
};

} // namespace kalvren::core
