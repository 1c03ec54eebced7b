#include "orderservice/SetCommissionPayload.h"

#include "orderservice/PayloadMembers.h"

#include <nlohmann/json.hpp>

namespace kalvren::orderservice::set_commission_payload {

void to_json(nlohmann::json& json, const SetCommissionPayload& payload)
{
    base_payload::to_json(json, payload);
    json["secretkey"] = payload.secretkey;
    json["comission"] = payload.comission;
}

void from_json(const nlohmann::json& json, SetCommissionPayload& payload)
{
    base_payload::from_json(json, payload);
    payload.secretkey = payload_members::ReadText(json, "secretkey");
    payload.comission = json.at("comission").get<Comission>();
}

} // namespace kalvren::orderservice::set_commission_payload
