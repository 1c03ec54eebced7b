#include "orderservice/NetworkIdentity.h"

#include "common/JsonReader.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace kalvren::orderservice::network_identity {

namespace {

// The first entry stands for every type and text outside the table.
const std::pair<NetworkIdentityType, const char*> kTypeTexts[] = {
    { NetworkIdentityType::empty, "empty" },
    { NetworkIdentityType::socks5, "socks5" },
    { NetworkIdentityType::order_service, "order_service" },
    { NetworkIdentityType::ipv4, "ipv4" },
    { NetworkIdentityType::ipv6, "ipv6" },
};

} // namespace

void to_json(nlohmann::json& json, NetworkIdentityType type)
{
    for (const auto& [value, text] : kTypeTexts) {
        if (value == type) {
            json = text;
            return;
        }
    }
    json = kTypeTexts[0].second;
}

void from_json(const nlohmann::json& json, NetworkIdentityType& type)
{
    for (const auto& [value, text] : kTypeTexts) {
        if (json == text) {
            type = value;
            return;
        }
    }
    type = kTypeTexts[0].first;
}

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

void ReadJson(const common::JsonReader& in, NetworkIdentity& identity)
{
    if (!in.IsObject())
        return;
    in.With("type", [&identity](const common::JsonReader& type) {
        const auto& value = type.Value();
        identity.type = value.get<NetworkIdentityType>();
        // Anything but one of the texts reads as empty.
        if (type.IsStrict() && !value.is_string())
            type.Fail("not a string");
        if (type.IsStrict() && identity.type == NetworkIdentityType::empty && value != "empty")
            type.Fail("unknown value");
    });
    in.Read("id", identity.id);
}

void from_json(const nlohmann::json& json, NetworkIdentity& identity)
{
    common::ReadLeniently(json, identity);
}

} // namespace kalvren::orderservice::network_identity
