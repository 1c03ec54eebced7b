#pragma once

#include "orderservice/BasePayload.h"
#include "orderservice/Order.h"

#include <nlohmann/json_fwd.hpp>

namespace kalvren::orderservice::orders_payload {

// A list of orders: the one order to place, a client's stored orders, or the book.
struct OrdersPayload : base_payload::BasePayload {
    order::Orders orders;
};

void to_json(nlohmann::json& json, const OrdersPayload& payload);
// Raises the JSON library's exception unless "orders" is an array of whole orders.
void from_json(const nlohmann::json& json, OrdersPayload& payload);

} // namespace kalvren::orderservice::orders_payload
