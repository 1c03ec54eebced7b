#pragma once

#include "orderserver/StatState.h"
#include "orderserver/TimedOrder.h"

#include <QUuid>

#include <set>
#include <string>
#include <string_view>

// The statistics collector's plain-text metrics ("/metrics"), one "name{labels} value" per line.
namespace kalvren::orderservice {

// "up 1", then the connected clients, the placed orders (neither accepted nor swapping) and the
// swaps in progress (accepted and swapping) one line each, with their counts, totals and
// per-currency volumes. Amount texts that are not numbers are left out of the volumes.
std::string RenderMetrics(const StatState& totals, const std::set<QUuid>& clients, const TimedOrders& openOrders,
    const TimedOrders& runningSwaps);

// Whether the order is a swap in progress: accepted and swapping.
bool IsSwapping(const order::Order& order);

// A label value as the metrics text quotes it: backslash, double quote and line feed escaped
// as \\, \" and \n.
std::string EscapeLabelValue(std::string_view value);

} // namespace kalvren::orderservice
