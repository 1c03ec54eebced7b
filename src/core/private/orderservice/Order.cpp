#include "orderservice/Order.h"

#include "common/JsonReader.h"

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

void ReadJson(const common::JsonReader& in, Order& order)
{
    if (!in.IsObject())
        return;
    in.Read("id", order.id);
    in.Read("valid_until", order.valid_until);
    in.Read("is_accepted", order.is_accepted);
    in.Read("is_swapping", order.is_swapping);
    in.Read("alpha_asset", order.alpha_asset);
    in.Read("beta_asset", order.beta_asset);
    in.Read("maker", order.maker);
    in.ReadOptional("taker", order.taker);
}

void from_json(const nlohmann::json& json, Order& order)
{
    common::ReadLeniently(json, order);
}

} // namespace kalvren::orderservice::order
