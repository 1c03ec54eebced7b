#include "common/Clock.h"

#include <mutex>

namespace kalvren::common {
namespace {

std::mutex& SourceMutex()
{
    static std::mutex mutex;
    return mutex;
}

Clock::Source& CurrentSource()
{
    static Clock::Source source;
    return source;
}

std::int64_t NowMSecs()
{
    std::lock_guard<std::mutex> lock(SourceMutex());
    const auto& source = CurrentSource();
    return source ? source() : QDateTime::currentMSecsSinceEpoch();
}

// Floor division, so that a moment before the epoch belongs to the second it lies in.
std::int64_t FloorSeconds(std::int64_t msecs)
{
    return msecs / 1000 - (msecs % 1000 < 0 ? 1 : 0);
}

} // namespace

std::int64_t Clock::NowSecs()
{
    return FloorSeconds(NowMSecs());
}

QDateTime Clock::Now()
{
    return QDateTime::fromMSecsSinceEpoch(NowMSecs());
}

void Clock::SetSource(Source source)
{
    std::lock_guard<std::mutex> lock(SourceMutex());
    CurrentSource() = std::move(source);
}

} // namespace kalvren::common
