/*
 * Derives a timeout from measured round trips, using a smoothed mean and deviation under a mutex.
 * Record feeds it and Current reads it.
 */
#include "network/LinkDeadline.h"

#include <algorithm>
#include <cmath>

namespace kalvren::core {

LinkDeadline::LinkDeadline(DeadlineBounds bounds)
    : m_bounds { bounds.floor, std::max(bounds.ceiling, bounds.floor) }
{
}

void LinkDeadline::Record(std::chrono::milliseconds roundTrip)
{
    const double sample = static_cast<double>(std::max<std::int64_t>(roundTrip.count(), 0));
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_measured) {
        m_measured = true;
        m_smoothedMs = sample;
        m_deviationMs = sample / 2;
        return;
    }
    // The deviation is updated first, as it is measured against the mean before this sample.
    m_deviationMs += (std::abs(sample - m_smoothedMs) - m_deviationMs) / 4;
    m_smoothedMs += (sample - m_smoothedMs) / 4;
}

std::chrono::milliseconds LinkDeadline::Current() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // After a first sample of 100 ms the deviation is 50, giving 4 * (100 + 4 * 50) = 1200 ms
    // before the bounds.
    const auto needed = std::chrono::milliseconds(std::llround(4 * (m_smoothedMs + 4 * m_deviationMs)));
    return std::clamp(needed, m_bounds.floor, m_bounds.ceiling);
}

std::chrono::milliseconds LinkDeadline::SmoothedRoundTrip() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return std::chrono::milliseconds(std::llround(m_smoothedMs));
}

} // namespace kalvren::core
