#include "orderservice/Ledger.h"

#include "common/JsonReading.h"

namespace kalvren::orderservice::order {

bool operator==(const Ledger& left, const Ledger& right)
{
    return left.name == right.name && left.network == right.network && left.chain_id == right.chain_id;
}

void to_json(nlohmann::json& json, const Ledger& ledger)
{
    json = nlohmann::json::object();
    json["name"] = ledger.name;
    if (ledger.network)
        json["network"] = *ledger.network;
    if (ledger.chain_id)
        json["chain_id"] = *ledger.chain_id;
}

void from_json(const nlohmann::json& json, Ledger& ledger)
{
    if (!json.is_object())
        return;
    if (const auto name = json.find("name"); name != json.end())
        ledger.name = name->get<std::string>();
    if (const auto network = json.find("network"); network != json.end())
        ledger.network = network->get<std::string>();
    if (const auto chainId = json.find("chain_id"); chainId != json.end())
        ledger.chain_id = common::ReadInt64(*chainId);
}

} // namespace kalvren::orderservice::order
