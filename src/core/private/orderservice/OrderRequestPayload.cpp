#include "orderservice/OrderRequestPayload.h"

#include "orderservice/DataPacking.h"
#include "orderservice/PayloadMembers.h"

#include <nlohmann/json.hpp>

namespace kalvren::orderservice::order_request {

OrderRequestPayload::OrderRequestPayload(std::string clientId, const std::string& rawData)
    : BasePayload { std::move(clientId) }
    , data(EncodePlainData(rawData))
{
}

std::optional<std::string> OrderRequestPayload::DecodeData(kalvren::log::Instance logger) const
{
    return DecodePlainData(data, logger);
}

void to_json(nlohmann::json& json, const OrderRequestPayload& payload)
{
    base_payload::to_json(json, payload);
    json["data"] = payload.data;
}

void from_json(const nlohmann::json& json, OrderRequestPayload& payload)
{
    base_payload::from_json(json, payload);
    payload.data = payload_members::ReadText(json, "data");
}

} // namespace kalvren::orderservice::order_request
