#include "orderservice/Comission.h"

#include "orderservice/PayloadMembers.h"

#include <nlohmann/json.hpp>

namespace kalvren::orderservice {

void to_json(nlohmann::json& json, const Comission& comission)
{
    json = nlohmann::json::object();
    json["btc"] = { { "btc_address", comission.btc_address }, { "amount", comission.btc_amount } };
    json["eth"] = { { "eth_address", comission.eth_address }, { "amount", comission.eth_amount } };
}

void from_json(const nlohmann::json& json, Comission& comission)
{
    payload_members::RequireObject(json);
    const auto& btc = json.at("btc");
    comission.btc_address = payload_members::ReadText(btc, "btc_address");
    comission.btc_amount = payload_members::ReadText(btc, "amount");
    const auto& eth = json.at("eth");
    comission.eth_address = payload_members::ReadText(eth, "eth_address");
    comission.eth_amount = payload_members::ReadText(eth, "amount");
}

} // namespace kalvren::orderservice
