#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace kalvren::core {

// One service's outages, so that each is logged and told once: the first failure after a
// success (or after the start) begins an outage, the attempts made during it are counted, and
// the next success ends it with its summary. Times come from common::Clock. Not thread-safe.
// Its users log the end at the beginning's level, a warning: a log that shows an outage begin
// shows it end too.
class Outage {
public:
    // Whether this failure began an outage; later failures of the same outage return false.
    bool Failed();
    // Counts one attempt to reach the service while an outage lasts; nothing otherwise.
    void Attempted();
    // After an outage, its summary ("after 3 min, 7 attempts"), and the service counts as
    // reachable; nothing when no outage lasted.
    std::optional<QString> Reached();
    bool IsOngoing() const { return m_ongoing; }
    // The attempts of the outage that lasts, or of the last one.
    int Attempts() const { return m_attempts; }

private:
    bool m_ongoing = false;
    std::int64_t m_startSecs = 0;
    int m_attempts = 0;
};

// "after 45 s, 1 attempt", "after 3 min, 7 attempts", "after 2 h 5 min, 90 attempts".
QString OutageSummary(std::int64_t secs, int attempts);

} // namespace kalvren::core
