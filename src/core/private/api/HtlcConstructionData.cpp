#include "api/HtlcConstructionData.h"

#include <nlohmann/json.hpp>

namespace kalvren::core::api {
namespace {

void ReadText(const nlohmann::json& json, const char* key, QString& field)
{
    if (const auto found = json.find(key); found != json.end())
        field = QString::fromStdString(found->get<std::string>());
}

} // namespace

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

void from_json(const nlohmann::json& json, HtlcConstructionData& data)
{
    if (!json.is_object())
        return;
    ReadText(json, "refund_address", data.refund_address);
    ReadText(json, "redeem_address", data.redeem_address);
    ReadText(json, "lock_time", data.lock_time);
    ReadText(json, "secret_hash", data.secret_hash);
    if (const auto amount = json.find("amount"); amount != json.end())
        data.amount = QString::fromStdString(amount->get<std::string>());
}

} // namespace kalvren::core::api
