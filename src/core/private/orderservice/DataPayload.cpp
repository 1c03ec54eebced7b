#include "orderservice/DataPayload.h"

#include "orderservice/DataPacking.h"
#include "orderservice/PayloadMembers.h"

#include <nlohmann/json.hpp>

namespace kalvren::orderservice::data_payload {

template <Encoding encoding>
DataPayload<encoding>::DataPayload(std::string clientId, const std::string& rawData)
    : BasePayload { std::move(clientId) }
    , data(encoding == Encoding::Packed ? PackData(rawData) : EncodePlainData(rawData))
{
}

template <Encoding encoding>
std::optional<std::string> DataPayload<encoding>::DecodeData(kalvren::log::Instance logger) const
{
    return encoding == Encoding::Packed ? UnpackData(data, logger) : DecodePlainData(data, logger);
}

template <Encoding encoding> void to_json(nlohmann::json& json, const DataPayload<encoding>& payload)
{
    base_payload::to_json(json, payload);
    json["data"] = payload.data;
}

template <Encoding encoding> void from_json(const nlohmann::json& json, DataPayload<encoding>& payload)
{
    base_payload::from_json(json, payload);
    payload.data = payload_members::ReadText(json, "data");
}

template struct DataPayload<Encoding::Packed>;
template struct DataPayload<Encoding::Plain>;
template void to_json(nlohmann::json&, const DataPayload<Encoding::Packed>&);
template void to_json(nlohmann::json&, const DataPayload<Encoding::Plain>&);
template void from_json(const nlohmann::json&, DataPayload<Encoding::Packed>&);
template void from_json(const nlohmann::json&, DataPayload<Encoding::Plain>&);

} // namespace kalvren::orderservice::data_payload
