#include "orderservice/NetworkIdentity.h"

namespace kalvren::orderservice::network_identity {

bool operator==(const NetworkIdentity& left, const NetworkIdentity& right)
{
    return left.type == right.type && left.id == right.id;
}

void to_json(nlohmann::json& json, const NetworkIdentity& identity)
{
    json = nlohmann::json::object();
    json["type"] = identity.type;
    json["id"] = identity.id;
}

void from_json(const nlohmann::json& json, NetworkIdentity& identity)
{
    if (!json.is_object())
        return;
    if (const auto type = json.find("type"); type != json.end())
        identity.type = type->get<NetworkIdentityType>();
    if (const auto id = json.find("id"); id != json.end())
        identity.id = id->get<std::string>();
}

} // namespace kalvren::orderservice::network_identity
