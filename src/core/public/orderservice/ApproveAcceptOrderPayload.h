#pragma once

#include "orderservice/BasePayload.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace kalvren::orderservice::approve_accept_order_payload {

// The maker approving the accept of its order.
struct ApproveAcceptOrderPayload : base_payload::BasePayload {
    std::string order_id;
};

void to_json(nlohmann::json& json, const ApproveAcceptOrderPayload& payload);
// Raises the JSON library's exception unless "order_id" is a text.
void from_json(const nlohmann::json& json, ApproveAcceptOrderPayload& payload);

} // namespace kalvren::orderservice::approve_accept_order_payload
