#pragma once

#include "orderservice/BasePayload.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace kalvren::orderservice::session_id_payload {

// The service naming the session of a connection.
struct SessionIdPayload : base_payload::BasePayload {
    std::string session_id;
};

void to_json(nlohmann::json& json, const SessionIdPayload& payload);
// Raises the JSON library's exception unless "session_id" is a text.
void from_json(const nlohmann::json& json, SessionIdPayload& payload);

} // namespace kalvren::orderservice::session_id_payload
