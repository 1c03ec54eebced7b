#pragma once

#include "orderservice/BasePayload.h"
#include "orderservice/NetworkIdentity.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace kalvren::orderservice::accept_order_payload {

// A taker accepting another client's order, with where to reach the taker.
struct AcceptOrderPayload : base_payload::BasePayload {
    std::string order_id;
    network_identity::NetworkIdentity network_identity;
};

void to_json(nlohmann::json& json, const AcceptOrderPayload& payload);
// Raises the JSON library's exception unless "order_id" is a text and "network_identity" an
// object with "type" and "id" texts.
void from_json(const nlohmann::json& json, AcceptOrderPayload& payload);

} // namespace kalvren::orderservice::accept_order_payload
