#include "orderservice/NetworkIdentity.h"

#include "common/JsonReader.h"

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
