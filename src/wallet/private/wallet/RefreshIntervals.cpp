#include "wallet/RefreshIntervals.h"

#include "common/Log.h"
#include "config/Config.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace kalvren::wallet {
namespace {

int WithinTimerRange(const char* key, std::optional<std::uint64_t> configured, int fallback)
{
    if (!configured)
        return fallback;
    constexpr std::uint64_t kMaximumMs = std::numeric_limits<int>::max();
    const std::uint64_t bounded
        = std::clamp<std::uint64_t>(*configured, RefreshIntervals::kMinimumMs, kMaximumMs);
    if (bounded != *configured) {
        KLOG(log::Common, log::warning) << "Setting " << key << " " << *configured << " ms is out of range, "
                                        << bounded << " ms used";
    }
    return static_cast<int>(bounded);
}

} // namespace

RefreshIntervals RefreshIntervals::FromConfig(const config::Config& config)
{
    RefreshIntervals intervals;
    intervals.balanceMs = WithinTimerRange(
        "update-balance-interval-ms", config.GetUpdateBalanceIntervalMs(), intervals.balanceMs);
    intervals.networkFeeMs = WithinTimerRange(
        "update-network-fee-interval-ms", config.GetUpdateNetworkFeeIntervalMs(), intervals.networkFeeMs);
    intervals.historyMs = WithinTimerRange(
        "update-history-interval-ms", config.GetUpdateHistoryIntervalMs(), intervals.historyMs);
    return intervals;
}

} // namespace kalvren::wallet
