/*
 * Converts the payload to and from JSON as the base fields plus an order id. The base call goes
 * first in to_json, because it starts a new object and would wipe members set earlier.
 */
#include "orderservice/ApproveAcceptOrderPayload.h"

#include "orderservice/PayloadMembers.h"

#include <nlohmann/json.hpp>

namespace kalvren::orderservice::approve_accept_order_payload {

void to_json(nlohmann::json& json, const ApproveAcceptOrderPayload& payload)
{
    base_payload::to_json(json, payload);
    json["order_id"] = payload.order_id;
}

void from_json(const nlohmann::json& json, ApproveAcceptOrderPayload& payload)
{
    base_payload::from_json(json, payload);
    payload.order_id = payload_members::ReadText(json, "order_id");
}

} // namespace kalvren::orderservice::approve_accept_order_payload
