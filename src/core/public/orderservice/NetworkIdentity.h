#pragma once

#include "common/JsonReaderFwd.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace kalvren::orderservice::network_identity {

// The kind of a peer endpoint.
enum class NetworkIdentityType : std::int32_t {
    empty = 0,
    socks5 = 1,
    order_service = 2,
    ipv4 = 3,
    ipv6 = 4,
};

// Written as its text; a value outside the table is written as "empty", and any JSON value that
// is not one of the texts (another text, a number, a null) reads as empty.
void to_json(nlohmann::json& json, NetworkIdentityType type);
void from_json(const nlohmann::json& json, NetworkIdentityType& type);

// Where peer messages for a client are to be sent: for the order-service transport, the
// client's public identity.
struct NetworkIdentity {
    NetworkIdentityType type = NetworkIdentityType::empty;
    std::string id = "null";
};

bool operator==(const NetworkIdentity& left, const NetworkIdentity& right);

// {"id": "...", "type": "order_service"}
void to_json(nlohmann::json& json, const NetworkIdentity& identity);
// Reads the members that are present; a value that is not an object reads nothing. A present
// "id" that is not a string raises the JSON library's type error.
void from_json(const nlohmann::json& json, NetworkIdentity& identity);
// The reading of from_json, leniently or strictly as `in` reads (see common::JsonReader).
void ReadJson(const common::JsonReader& in, NetworkIdentity& identity);

} // namespace kalvren::orderservice::network_identity
