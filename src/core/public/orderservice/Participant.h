#pragma once

#include "common/JsonReaderFwd.h"
#include "orderservice/NetworkIdentity.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace kalvren::orderservice::order {

// The maker or the taker of an order.
struct Participant {
    // The client's public identity on the order-book service, in braced uuid text form.
    std::string id = "null";
    ::kalvren::orderservice::network_identity::NetworkIdentity network_identity;
};

bool operator==(const Participant& left, const Participant& right);

// {"id": ..., "network_identity": {...}}
void to_json(nlohmann::json& json, const Participant& participant);
// Reads the members that are present; a value that is not an object reads nothing.
// "network_identity" is read into a fresh default identity that then replaces the member.
void from_json(const nlohmann::json& json, Participant& participant);
// The reading of from_json, leniently or strictly as `in` reads (see common::JsonReader).
void ReadJson(const common::JsonReader& in, Participant& participant);

} // namespace kalvren::orderservice::order
