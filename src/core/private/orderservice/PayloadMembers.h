#pragma once

#include "orderservice/NetworkIdentity.h"
#include "orderservice/Order.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

// Strict readers of payload members: each member must be present and of its type, or the
// JSON library's exception is raised and the whole payload is refused.
namespace kalvren::orderservice::payload_members {

// Raises a type error unless `json` is an object.
void RequireObject(const nlohmann::json& json);

std::string ReadText(const nlohmann::json& object, const char* key);

std::vector<std::string> ReadTexts(const nlohmann::json& value);

// An object with "type" and "id" texts; an unknown type text reads as empty.
network_identity::NetworkIdentity ReadIdentity(const nlohmann::json& value);

// A whole, well-formed order; `where` names it in the error.
order::Order ReadOrder(const nlohmann::json& value, const std::string& where);

// An array of whole, well-formed orders.
order::Orders ReadOrders(const nlohmann::json& value, const char* key);

} // namespace kalvren::orderservice::payload_members
