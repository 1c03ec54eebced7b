#pragma once

namespace kalvren::config {
class Config;
}

namespace kalvren::wallet {

// How often the wallet refreshes every account's balance, network fee and history, in
// milliseconds.
struct RefreshIntervals {
    // Shorter intervals would have the timers flood the worker pool with refreshes.
    static constexpr int kMinimumMs = 1000;

    int balanceMs = 15000;
    int networkFeeMs = 15000;
    int historyMs = 300000;

    // The configured intervals ("common" / "update-balance-interval-ms",
    // "update-network-fee-interval-ms", "update-history-interval-ms"), the defaults where one is
    // missing. A value below kMinimumMs is raised to it and one beyond a timer's range lowered
    // to that range's end; either is logged.
    static RefreshIntervals FromConfig(const config::Config& config);
};

} // namespace kalvren::wallet
