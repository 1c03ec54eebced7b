/*
 * Carries a client's data in packed form. The constructor packs the raw data, JSON holds the
 * packed text, and DecodeData unpacks it on request.
 */
#include "orderservice/ClientDataPayload.h"

#include "orderservice/DataPacking.h"
#include "orderservice/PayloadMembers.h"

#include <nlohmann/json.hpp>

namespace kalvren::orderservice::client_data_payload {

ClientDataPayload::ClientDataPayload(std::string clientId, const std::string& rawData)
    : BasePayload { std::move(clientId) }
    , data(PackData(rawData))
{
}

std::optional<std::string> ClientDataPayload::DecodeData(kalvren::log::Instance logger) const
{
    return UnpackData(data, logger);
}

void to_json(nlohmann::json& json, const ClientDataPayload& payload)
{
    base_payload::to_json(json, payload);
    json["data"] = payload.data;
}

void from_json(const nlohmann::json& json, ClientDataPayload& payload)
{
    base_payload::from_json(json, payload);
    // Stored as received and not unpacked here, so it must not go through the constructor, which
    // would pack it again.
    payload.data = payload_members::ReadText(json, "data");
}

} // namespace kalvren::orderservice::client_data_payload
