/*
 * Produces retry delays that double up to a ceiling, with random spread so that clients do not
 * retry in step.
 */
#include "network/BackOff.h"

#include <algorithm>

namespace kalvren::core {

BackOff::BackOff(std::chrono::milliseconds first, std::chrono::milliseconds ceiling, std::uint32_t seed)
    : m_first(std::max(first, std::chrono::milliseconds(0)))
    , m_ceiling(std::max(ceiling, m_first))
    , m_random(seed)
{
}

std::chrono::milliseconds BackOff::Next()
{
    // Twenty doublings reach any ceiling in use and stay far from overflowing.
    const int doublings = std::min(m_attempts++, 20);
    // With a first delay of 1000 ms and a ceiling of 60000, the seventh call computes 64000, is
    // capped at 60000 and draws from 30000 to 60000.
    const auto full = std::min<std::int64_t>(m_first.count() << doublings, m_ceiling.count());
    if (full <= 1)
        return std::chrono::milliseconds(full);
    std::uniform_int_distribution<std::int64_t> draw(full / 2, full);
    return std::chrono::milliseconds(draw(m_random));
}

void BackOff::Reset() { m_attempts = 0; }

} // namespace kalvren::core
