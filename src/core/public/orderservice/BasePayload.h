#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace kalvren::orderservice::base_payload {

// The member every payload but "update" begins with: the writing client's public identity
// in braced text form (for "transient", the sender's).
struct BasePayload {
    std::string client_id;
};

// Payload writers start from an empty object; readers of outside data go through ReadPayload.
void to_json(nlohmann::json& json, const BasePayload& payload);
// Raises the JSON library's exception unless `json` is an object holding a text "client_id".
void from_json(const nlohmann::json& json, BasePayload& payload);

} // namespace kalvren::orderservice::base_payload
