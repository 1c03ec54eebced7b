#pragma once

#include "common/Log.h"
#include "orderservice/Order.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace kalvren::orderservice::order {

// What makes `json` unfit to be an order from outside, such as "maker.network_identity.id:
// missing", or nothing when it is well formed: an object holding every member the writer
// writes, each of its JSON type, integers within the signed 64-bit range, and "taker" an
// object when present. Members no reader names are ignored; an unknown identity type text
// reads as empty.
std::optional<std::string> FindOrderFault(const nlohmann::json& json);

// An order received from outside (the order service, a peer, a stored row): the whole order,
// or nothing when FindOrderFault finds a fault, which is then logged on `logger`.
std::optional<Order> ParseOrder(const nlohmann::json& json, kalvren::log::Instance logger);

} // namespace kalvren::orderservice::order
