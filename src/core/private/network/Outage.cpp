/*
 * Tracks one outage at a time: Failed opens it, Attempted counts tries and Reached closes it with
 * a summary. Failed returns true and Reached gives text only on a change of state, so repeated
 * calls report nothing new.
 */
#include "network/Outage.h"

#include "common/Clock.h"

#include <algorithm>

namespace kalvren::core {

bool Outage::Failed()
{
    if (m_ongoing)
        return false;
    m_ongoing = true;
    m_startSecs = common::Clock::NowSecs();
    m_attempts = 0;
    return true;
}

void Outage::Attempted()
{
    if (m_ongoing)
        ++m_attempts;
}

std::optional<QString> Outage::Reached()
{
    if (!m_ongoing)
        return std::nullopt;
    m_ongoing = false;
    return OutageSummary(common::Clock::NowSecs() - m_startSecs, m_attempts);
}

QString OutageSummary(std::int64_t secs, int attempts)
{
    // The clock may have been set back during the outage.
    secs = std::max<std::int64_t>(secs, 0);
    QString length;
    // Units are cut, not rounded: 119 s gives "1 min", and 7500 s gives "2 h 5 min".
    if (secs < 60)
        length = QStringLiteral("%1 s").arg(secs);
    else if (secs < 120 * 60)
        length = QStringLiteral("%1 min").arg(secs / 60);
    else
        length = QStringLiteral("%1 h %2 min").arg(secs / 3600).arg(secs / 60 % 60);
    return QStringLiteral("after %1, %2 %3")
        .arg(length)
        .arg(attempts)
        .arg(attempts == 1 ? QStringLiteral("attempt") : QStringLiteral("attempts"));
}

} // namespace kalvren::core
