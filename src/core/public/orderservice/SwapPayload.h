#pragma once

#include "orderservice/BasePayload.h"
#include "orderservice/Order.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace kalvren::orderservice::swap_payload {

// How a swap of an order ended.
struct SwapPayload : base_payload::BasePayload {
    order::Order order;
    std::string action;
};

void to_json(nlohmann::json& json, const SwapPayload& payload);
// Raises the JSON library's exception unless "order" is a whole order and "action" a text.
void from_json(const nlohmann::json& json, SwapPayload& payload);

} // namespace kalvren::orderservice::swap_payload
