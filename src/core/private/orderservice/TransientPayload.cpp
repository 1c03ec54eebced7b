#include "orderservice/TransientPayload.h"

#include "orderservice/DataPacking.h"
#include "orderservice/PayloadMembers.h"

#include <nlohmann/json.hpp>

namespace kalvren::orderservice::transient_payload {

TransientPayload::TransientPayload(std::string clientId, std::string destinationClientId, const std::string& rawData)
    : BasePayload { std::move(clientId) }
    , destination_client_id(std::move(destinationClientId))
    , data(PackData(rawData))
{
}

std::optional<std::string> TransientPayload::DecodeData(kalvren::log::Instance logger) const
{
    return UnpackData(data, logger);
}

void to_json(nlohmann::json& json, const TransientPayload& payload)
{
    base_payload::to_json(json, payload);
    json["destination_client_id"] = payload.destination_client_id;
    json["data"] = payload.data;
}

void from_json(const nlohmann::json& json, TransientPayload& payload)
{
    base_payload::from_json(json, payload);
    payload.destination_client_id = payload_members::ReadText(json, "destination_client_id");
    payload.data = payload_members::ReadText(json, "data");
}

} // namespace kalvren::orderservice::transient_payload
