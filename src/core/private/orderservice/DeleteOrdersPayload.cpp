#include "orderservice/DeleteOrdersPayload.h"

#include "orderservice/PayloadMembers.h"

#include <nlohmann/json.hpp>

namespace kalvren::orderservice::delete_orders_payload {

void to_json(nlohmann::json& json, const DeleteOrdersPayload& payload)
{
    base_payload::to_json(json, payload);
    json["orders_ids"] = payload.orders_ids;
}

void from_json(const nlohmann::json& json, DeleteOrdersPayload& payload)
{
    base_payload::from_json(json, payload);
    payload.orders_ids = payload_members::ReadTexts(json.at("orders_ids"));
}

} // namespace kalvren::orderservice::delete_orders_payload
