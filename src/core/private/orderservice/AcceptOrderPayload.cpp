/*
 * Converts the payload to and from JSON, adding an order id and a network identity to the base
 * fields.
 */
#include "orderservice/AcceptOrderPayload.h"

#include "orderservice/PayloadMembers.h"

#include <nlohmann/json.hpp>

namespace kalvren::orderservice::accept_order_payload {

void to_json(nlohmann::json& json, const AcceptOrderPayload& payload)
{
    // Must come first: the base replaces the whole JSON value with a new object.
    base_payload::to_json(json, payload);
    json["order_id"] = payload.order_id;
    json["network_identity"] = payload.network_identity;
}

void from_json(const nlohmann::json& json, AcceptOrderPayload& payload)
{
    base_payload::from_json(json, payload);
    payload.order_id = payload_members::ReadText(json, "order_id");
    // at() throws if the key is absent.
    payload.network_identity = payload_members::ReadIdentity(json.at("network_identity"));
}

} // namespace kalvren::orderservice::accept_order_payload
