#pragma once

#include "swaps/Swap.h"

#include "common/Clock.h"

namespace kalvren::peertopeer {

// A step-log entry made now.
inline SwapLog EntryNow(SwapLog::State state, const QString& text, const SwapLog::MetaData& details = {})
{
    return SwapLog(state, text, details, common::Clock::Now());
}

// The two entries that show when each side may be refunded, in local time.
void AppendRefundTimes(Swap& swap);

} // namespace kalvren::peertopeer
