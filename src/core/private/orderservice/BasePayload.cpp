/*
 * Writes and reads the client id shared by the payloads built on this one. Writing starts a new
 * object, so derived payloads call it before adding their own members.
 */
#include "orderservice/BasePayload.h"

#include "orderservice/PayloadMembers.h"

#include <nlohmann/json.hpp>

namespace kalvren::orderservice::base_payload {

void to_json(nlohmann::json& json, const BasePayload& payload)
{
    json = nlohmann::json::object();
    json["client_id"] = payload.client_id;
}

void from_json(const nlohmann::json& json, BasePayload& payload)
{
    payload_members::RequireObject(json);
    payload.client_id = payload_members::ReadText(json, "client_id");
}

} // namespace kalvren::orderservice::base_payload
