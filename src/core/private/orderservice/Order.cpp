#include "orderservice/Order.h"

#include "common/JsonReading.h"

namespace kalvren::orderservice::order {

bool operator==(const Order& left, const Order& right)
{
    return left.id == right.id && left.valid_until == right.valid_until && left.is_accepted == right.is_accepted
        && left.is_swapping == right.is_swapping && left.alpha_asset == right.alpha_asset
        && left.beta_asset == right.beta_asset && left.maker == right.maker && left.taker == right.taker;
}

void to_json(nlohmann::json& json, const Order& order)
{
    json = nlohmann::json::object();
    json["id"] = order.id;
    json["valid_until"] = order.valid_until;
    json["is_accepted"] = order.is_accepted;
    json["is_swapping"] = order.is_swapping;
    json["alpha_asset"] = order.alpha_asset;
    json["beta_asset"] = order.beta_asset;
    json["maker"] = order.maker;
    if (order.taker)
        json["taker"] = *order.taker;
}

void from_json(const nlohmann::json& json, Order& order)
{
    if (!json.is_object())
        return;
    if (const auto id = json.find("id"); id != json.end())
        order.id = id->get<std::string>();
    if (const auto validUntil = json.find("valid_until"); validUntil != json.end())
        order.valid_until = common::ReadInt64(*validUntil);
    if (const auto accepted = json.find("is_accepted"); accepted != json.end())
        order.is_accepted = accepted->get<bool>();
    if (const auto swapping = json.find("is_swapping"); swapping != json.end())
        order.is_swapping = swapping->get<bool>();
    if (const auto alpha = json.find("alpha_asset"); alpha != json.end())
        order.alpha_asset = common::ReadFresh<Asset>(*alpha);
    if (const auto beta = json.find("beta_asset"); beta != json.end())
        order.beta_asset = common::ReadFresh<Asset>(*beta);
    if (const auto maker = json.find("maker"); maker != json.end())
        order.maker = common::ReadFresh<Participant>(*maker);
    if (const auto taker = json.find("taker"); taker != json.end())
        order.taker = common::ReadFresh<Participant>(*taker);
}

} // namespace kalvren::orderservice::order
