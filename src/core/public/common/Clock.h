#pragma once

#include <QDateTime>

#include <cstdint>
#include <functional>

namespace kalvren::common {

// The one source of "now" for the swaps: tests replace it to move time without sleeping.
// Safe to read and replace from any thread.
//
// A replaced source is a test's, not a run's: the program never sets one, so a run keeps no
// state here. A test holds its source for as long as it needs it, some from before the
// process's stores exist (a test program sets it before RunKalvren makes them) and across
// restarts of the stores; so it stays outside kalvren::ProcessStores, and reading the clock
// needs no live owner.
class Clock {
public:
    // Milliseconds since the Unix epoch.
    using Source = std::function<std::int64_t()>;

    // Whole seconds since the Unix epoch.
    static std::int64_t NowSecs();
    // The current local date and time.
    static QDateTime Now();

    // An empty source brings back the system clock.
    static void SetSource(Source source);
};

} // namespace kalvren::common
