#pragma once

#include "common/Log.h"
#include "orderservice/BasePayload.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace kalvren::orderservice::client_data_payload {

// The service asking for a client's data, or the client's answer: "data" holds the serialised
// ClientData in packed form.
struct ClientDataPayload : base_payload::BasePayload {
    ClientDataPayload() = default;
    // Packs `rawData` into `data`.
    ClientDataPayload(std::string clientId, const std::string& rawData);

    // The serialised record, or nothing (logged) when `data` does not unpack.
    std::optional<std::string> DecodeData(kalvren::log::Instance logger) const;

    std::string data;
};

void to_json(nlohmann::json& json, const ClientDataPayload& payload);
// Raises the JSON library's exception unless "data" is a text.
void from_json(const nlohmann::json& json, ClientDataPayload& payload);

} // namespace kalvren::orderservice::client_data_payload
