#pragma once

#include "orderservice/BasePayload.h"
#include "orderservice/Order.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace kalvren::orderservice::delete_orders_payload {

// The maker withdrawing its orders.
struct DeleteOrdersPayload : base_payload::BasePayload {
    std::vector<order::OrderId> orders_ids;
};

void to_json(nlohmann::json& json, const DeleteOrdersPayload& payload);
// Raises the JSON library's exception unless "orders_ids" is an array of texts.
void from_json(const nlohmann::json& json, DeleteOrdersPayload& payload);

} // namespace kalvren::orderservice::delete_orders_payload
