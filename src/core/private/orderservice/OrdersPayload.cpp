/*
 * Converts an orders payload to and from JSON, base members first; reading throws if "orders" is
 * missing, is no array or holds a faulty order.
 */
#include "orderservice/OrdersPayload.h"

#include "orderservice/PayloadMembers.h"

#include <nlohmann/json.hpp>

namespace kalvren::orderservice::orders_payload {

void to_json(nlohmann::json& json, const OrdersPayload& payload)
{
    base_payload::to_json(json, payload);
    json["orders"] = payload.orders;
}

void from_json(const nlohmann::json& json, OrdersPayload& payload)
{
    base_payload::from_json(json, payload);
    payload.orders = payload_members::ReadOrders(json.at("orders"), "orders");
}

} // namespace kalvren::orderservice::orders_payload
