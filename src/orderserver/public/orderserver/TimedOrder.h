#pragma once

#include "orderservice/Order.h"

#include <QDateTime>

#include <map>
#include <string>

namespace kalvren::orderservice {

// An order as the statistics last saw it, with the time of that report.
struct TimedOrder {
    QDateTime time;
    order::Order order;
};

// Keyed by order id.
using TimedOrders = std::map<std::string, TimedOrder>;

} // namespace kalvren::orderservice
