/*
 * Compares assets and converts them to and from JSON. Reading goes from from_json through the
 * lenient reader, with ReadJson picking out the members.
 */
#include "orderservice/Asset.h"

#include "common/JsonReader.h"

namespace kalvren::orderservice::order {

bool operator==(const Asset& left, const Asset& right)
{
    // Two assets are equal only if ledger, name and nominal amount all match.
    return left.ledger == right.ledger && left.name == right.name && left.nominal_amount == right.nominal_amount;
}

void to_json(nlohmann::json& json, const Asset& asset)
{
    json = nlohmann::json::object();
    json["ledger"] = asset.ledger;
    json["name"] = asset.name;
    json["nominal_amount"] = asset.nominal_amount;
}

void ReadJson(const common::JsonReader& in, Asset& asset)
{
    // Anything but an object leaves the asset as it was.
    if (!in.IsObject())
        return;
    in.Read("ledger", asset.ledger);
    in.Read("name", asset.name);
    in.Read("nominal_amount", asset.nominal_amount);
}

void from_json(const nlohmann::json& json, Asset& asset)
{
    common::ReadLeniently(json, asset);
}

} // namespace kalvren::orderservice::order
