#pragma once

#include "swaps/Swap.h"

#include "common/Clock.h"

#include <QObject>

namespace kalvren::peertopeer {

// A step-log entry made now.
inline SwapLog EntryNow(SwapLog::State state, const QString& text, const SwapLog::MetaData& details = {})
{
    return SwapLog(state, text, details, common::Clock::Now());
}

// A fixed text put together from its parts ("Taker" + " verified ..."), through the
// translation lookup.
inline QString Translated(const QString& text)
{
    return QObject::tr(text.toUtf8().constData());
}

// "Taker" or "Maker": how the step log names this party, and the peer. Any role but the
// taker is the maker.
inline QString RoleName(const Swap& swap)
{
    return swap.role == Swap::Role::Taker ? QStringLiteral("Taker") : QStringLiteral("Maker");
}

inline QString PeerRoleName(const Swap& swap)
{
    return swap.role == Swap::Role::Taker ? QStringLiteral("Maker") : QStringLiteral("Taker");
}

// The two entries that show when each side may be refunded, in local time.
void AppendRefundTimes(Swap& swap);

} // namespace kalvren::peertopeer
