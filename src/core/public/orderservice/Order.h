#pragma once

#include "common/JsonReaderFwd.h"
#include "orderservice/Asset.h"
#include "orderservice/Participant.h"

#include <QMetaType>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvren::orderservice::order {

// One order of the order book; the base of the swap record. The order service assigns the id,
// so an order this client builds carries "null" until then.
class Order {
public:
    Order() = default;
    Order(const Order&) = default;
    Order(Order&&) = default;
    Order& operator=(const Order&) = default;
    Order& operator=(Order&&) = default;
    virtual ~Order() = default;

    std::string id = "null";
    // Carried, stored and converted; this client sets 0 and does nothing else with it.
    std::int64_t valid_until = 0;
    // A taker has accepted the order.
    bool is_accepted = false;
    // The maker approved the accept and the swap runs.
    bool is_swapping = false;
    // What the taker pays and the maker receives.
    Asset alpha_asset;
    // What the maker pays and the taker receives.
    Asset beta_asset;
    Participant maker;
    // Present once the order service has recorded an accept.
    std::optional<Participant> taker;
};

using Orders = std::vector<Order>;
// The order service's id of an order.
using OrderId = std::string;

// Every member equal; the taker absent on both sides or present and equal on both. There is no
// inequality operator.
bool operator==(const Order& left, const Order& right);

// One object with "id", "valid_until", "is_accepted", "is_swapping", "alpha_asset",
// "beta_asset", "maker", and "taker" only when the order has one.
void to_json(nlohmann::json& json, const Order& order);
// For stored data: reads the members that are present into `order` and leaves the others as
// they are; a value that is not an object reads nothing. Nested records are read fresh and
// replace their member whole; "taker" makes the taker present and its absence never removes
// one. A present member of the wrong JSON type raises the JSON library's type error; members
// read before it keep their new values. Orders from outside go through ParseOrder instead.
void from_json(const nlohmann::json& json, Order& order);
// The reading of from_json, leniently or strictly as `in` reads (see common::JsonReader).
void ReadJson(const common::JsonReader& in, Order& order);

} // namespace kalvren::orderservice::order

Q_DECLARE_METATYPE(kalvren::orderservice::order::Order)
Q_DECLARE_METATYPE(kalvren::orderservice::order::Orders)
