#include "api/HtlcConstructionData.h"

#include "common/JsonReader.h"

#include <nlohmann/json.hpp>

namespace kalvren::core::api {
bool operator==(const HtlcConstructionData& left, const HtlcConstructionData& right)
{
    return left.refund_address == right.refund_address && left.redeem_address == right.redeem_address
        && left.lock_time == right.lock_time && left.secret_hash == right.secret_hash && left.amount == right.amount;
}

void to_json(nlohmann::json& json, const HtlcConstructionData& data)
{
    json = nlohmann::json::object();
    json["refund_address"] = data.refund_address.toStdString();
    json["redeem_address"] = data.redeem_address.toStdString();
    json["lock_time"] = data.lock_time.toStdString();
    json["secret_hash"] = data.secret_hash.toStdString();
    if (data.amount)
        json["amount"] = data.amount->toStdString();
}

void ReadJson(const common::JsonReader& in, HtlcConstructionData& data)
{
    if (!in.IsObject())
        return;
    in.Read("refund_address", data.refund_address);
    in.Read("redeem_address", data.redeem_address);
    in.Read("lock_time", data.lock_time);
    in.Read("secret_hash", data.secret_hash);
    in.ReadOptional("amount", data.amount);
}

void from_json(const nlohmann::json& json, HtlcConstructionData& data)
{
    common::ReadLeniently(json, data);
}

} // namespace kalvren::core::api
