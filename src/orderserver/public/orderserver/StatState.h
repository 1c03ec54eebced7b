#pragma once

#include "common/Decimal.h"
#include "orderservice/Order.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace kalvren::orderservice {

// Per currency name, a sum of order amounts in whole coins.
using VolumeMap = std::map<std::string, float100_t>;

// The statistics collector's running totals, stored as one JSON record.
struct StatState {
    // "connected" reports.
    std::int64_t connections_total = 0;
    // Orders reported with an action holding "add".
    std::int64_t orders_total = 0;
    // Accepted, swapping orders reported to the swap slots with an action holding "start".
    std::int64_t swaps_total = 0;
    std::int64_t swaps_started = 0;
    // ... with an action holding "maker-finished".
    std::int64_t swaps_finished = 0;
    // ... with an action holding "maker-error" or "taker-error".
    std::int64_t swaps_error = 0;
    // Both sides of every order counted in orders_total.
    VolumeMap orders_volume_total;
    // Both sides of every swap counted in swaps_total.
    VolumeMap swaps_volume_total;
};

bool operator==(const StatState& left, const StatState& right);
bool operator!=(const StatState& left, const StatState& right);

// {"connections_total":0,"orders_total":0,"orders_volume_total":{<code>:"1.75"},...}: the six
// counters as integers, the volumes as objects of decimal texts (DecimalText) by currency code.
void to_json(nlohmann::json& json, const StatState& state);
// Reads the members that are present into `state`; a value that is not an object reads
// nothing. A counter that is not an integer, a volume that is not an object and a volume entry
// that is not a decimal text are left out and logged. Never throws.
void from_json(const nlohmann::json& json, StatState& state);

// The shortest plain text of a decimal: "12.5", "3", "0", "0.0004"; a value whose first digit
// lies more than four places after the point in exponent form: "1e-05", "1.5e-07".
std::string DecimalText(const float100_t& value);

// Adds both sides' nominal amounts of the order, each under its own currency name. An amount
// text that is not a number is left out and logged; the other side still counts.
void AddOrderVolumes(VolumeMap& volumes, const order::Order& order);

} // namespace kalvren::orderservice
