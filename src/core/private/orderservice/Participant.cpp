/*
 * Compares participants by both members and converts them to and from JSON, where reading goes
 * through the lenient reader instead of raising on each fault.
 */
#include "orderservice/Participant.h"

#include "common/JsonReader.h"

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

void ReadJson(const common::JsonReader& in, Participant& participant)
{
    // A value that is no object leaves the participant as it was.
    if (!in.IsObject())
        return;
    in.Read("id", participant.id);
    in.Read("network_identity", participant.network_identity);
}

void from_json(const nlohmann::json& json, Participant& participant)
{
    common::ReadLeniently(json, participant);
}

} // namespace kalvren::orderservice::order
