#include "orderservice/Ledger.h"

#include "common/JsonReader.h"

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

void ReadJson(const common::JsonReader& in, Ledger& ledger)
{
    if (!in.IsObject())
        return;
    in.Read("name", ledger.name);
    in.ReadOptional("network", ledger.network);
    in.ReadOptional("chain_id", ledger.chain_id);
}

void from_json(const nlohmann::json& json, Ledger& ledger)
{
    common::ReadLeniently(json, ledger);
}

} // namespace kalvren::orderservice::order
