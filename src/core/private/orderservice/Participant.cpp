#include "orderservice/Participant.h"

#include "common/JsonReading.h"

namespace kalvren::orderservice::order {

bool operator==(const Participant& left, const Participant& right)
{
    return left.id == right.id && left.network_identity == right.network_identity;
}

void to_json(nlohmann::json& json, const Participant& participant)
{
    json = nlohmann::json::object();
    json["id"] = participant.id;
    json["network_identity"] = participant.network_identity;
}

void from_json(const nlohmann::json& json, Participant& participant)
{
    if (!json.is_object())
        return;
    if (const auto id = json.find("id"); id != json.end())
        participant.id = id->get<std::string>();
    if (const auto identity = json.find("network_identity"); identity != json.end())
        participant.network_identity = common::ReadFresh<network_identity::NetworkIdentity>(*identity);
}

} // namespace kalvren::orderservice::order
