#pragma once

#include "common/Log.h"
#include "orderservice/BasePayload.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace kalvren::orderservice::transient_payload {

// A peer message relayed by the service: "client_id" names the sender, "data" holds the
// serialised GenericP2pMessage in packed form.
struct TransientPayload : base_payload::BasePayload {
    TransientPayload() = default;
    // Packs `rawData` into `data`.
    TransientPayload(std::string clientId, std::string destinationClientId, const std::string& rawData);

    // The serialised message, or nothing (logged) when `data` does not unpack.
    std::optional<std::string> DecodeData(kalvren::log::Instance logger) const;

    std::string destination_client_id;
    std::string data;
};

void to_json(nlohmann::json& json, const TransientPayload& payload);
// Raises the JSON library's exception unless "destination_client_id" and "data" are texts.
void from_json(const nlohmann::json& json, TransientPayload& payload);

} // namespace kalvren::orderservice::transient_payload
