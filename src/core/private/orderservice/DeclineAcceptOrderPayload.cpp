#include "orderservice/DeclineAcceptOrderPayload.h"

#include "orderservice/PayloadMembers.h"

#include <nlohmann/json.hpp>

namespace kalvren::orderservice::decline_accept_order_payload {

void to_json(nlohmann::json& json, const DeclineAcceptOrderPayload& payload)
{
    base_payload::to_json(json, payload);
    json["order_id"] = payload.order_id;
    json["reason"] = payload.reason;
}

void from_json(const nlohmann::json& json, DeclineAcceptOrderPayload& payload)
{
    base_payload::from_json(json, payload);
    payload.order_id = payload_members::ReadText(json, "order_id");
    payload.reason = payload_members::ReadText(json, "reason");
}

} // namespace kalvren::orderservice::decline_accept_order_payload
