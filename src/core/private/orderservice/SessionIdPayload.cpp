#include "orderservice/SessionIdPayload.h"

#include "orderservice/PayloadMembers.h"

#include <nlohmann/json.hpp>

namespace kalvren::orderservice::session_id_payload {

void to_json(nlohmann::json& json, const SessionIdPayload& payload)
{
    base_payload::to_json(json, payload);
    json["session_id"] = payload.session_id;
}

void from_json(const nlohmann::json& json, SessionIdPayload& payload)
{
    base_payload::from_json(json, payload);
    payload.session_id = payload_members::ReadText(json, "session_id");
}

} // namespace kalvren::orderservice::session_id_payload
