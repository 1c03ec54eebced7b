#pragma once

#include "orderservice/BasePayload.h"
#include "orderservice/Comission.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace kalvren::orderservice::set_commission_payload {

// New commission settings for the service, authorised by its secret key.
struct SetCommissionPayload : base_payload::BasePayload {
    std::string secretkey;
    Comission comission;
};

void to_json(nlohmann::json& json, const SetCommissionPayload& payload);
// Raises the JSON library's exception unless "secretkey" is a text and "comission" holds its
// four texts.
void from_json(const nlohmann::json& json, SetCommissionPayload& payload);

} // namespace kalvren::orderservice::set_commission_payload
