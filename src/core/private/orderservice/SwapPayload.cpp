#include "orderservice/SwapPayload.h"

#include "orderservice/PayloadMembers.h"

#include <nlohmann/json.hpp>

namespace kalvren::orderservice::swap_payload {

void to_json(nlohmann::json& json, const SwapPayload& payload)
{
    base_payload::to_json(json, payload);
    json["order"] = payload.order;
    json["action"] = payload.action;
}

void from_json(const nlohmann::json& json, SwapPayload& payload)
{
    base_payload::from_json(json, payload);
    payload.order = payload_members::ReadOrder(json.at("order"), "order");
    payload.action = payload_members::ReadText(json, "action");
}

} // namespace kalvren::orderservice::swap_payload
