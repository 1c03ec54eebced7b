#pragma once

#include "orderservice/BasePayload.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace kalvren::orderservice::decline_accept_order_payload {

// The maker declining the accept of its order.
struct DeclineAcceptOrderPayload : base_payload::BasePayload {
    std::string order_id;
    std::string reason;
};

void to_json(nlohmann::json& json, const DeclineAcceptOrderPayload& payload);
// Raises the JSON library's exception unless "order_id" and "reason" are texts.
void from_json(const nlohmann::json& json, DeclineAcceptOrderPayload& payload);

} // namespace kalvren::orderservice::decline_accept_order_payload
