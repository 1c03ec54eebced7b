#pragma once

#include "common/Log.h"
#include "orderservice/BasePayload.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace kalvren::orderservice::order_request {

// The service asking a client for its stored orders: "data" holds the serialised OrderRequest
// in plain form (base64, not compressed).
struct OrderRequestPayload : base_payload::BasePayload {
    OrderRequestPayload() = default;
    // Encodes `rawData` into `data`.
    OrderRequestPayload(std::string clientId, const std::string& rawData);

    // The serialised request, or nothing (logged) when `data` is not base64.
    std::optional<std::string> DecodeData(kalvren::log::Instance logger) const;

    std::string data;
};

void to_json(nlohmann::json& json, const OrderRequestPayload& payload);
// Raises the JSON library's exception unless "data" is a text.
void from_json(const nlohmann::json& json, OrderRequestPayload& payload);

} // namespace kalvren::orderservice::order_request
