#include "orderservice/Asset.h"

#include "common/JsonReading.h"

namespace kalvren::orderservice::order {

bool operator==(const Asset& left, const Asset& right)
{
    return left.ledger == right.ledger && left.name == right.name && left.nominal_amount == right.nominal_amount;
}

void to_json(nlohmann::json& json, const Asset& asset)
{
    json = nlohmann::json::object();
    json["ledger"] = asset.ledger;
    json["name"] = asset.name;
    json["nominal_amount"] = asset.nominal_amount;
}

void from_json(const nlohmann::json& json, Asset& asset)
{
    if (!json.is_object())
        return;
    if (const auto ledger = json.find("ledger"); ledger != json.end())
        asset.ledger = common::ReadFresh<Ledger>(*ledger);
    if (const auto name = json.find("name"); name != json.end())
        asset.name = name->get<std::string>();
    if (const auto amount = json.find("nominal_amount"); amount != json.end())
        asset.nominal_amount = amount->get<std::string>();
}

} // namespace kalvren::orderservice::order
