#pragma once

#include "orderservice/Order.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <vector>

namespace kalvren::orderservice::update_payload {

// Changes of the order book. Each list is present exactly when its key is in the document,
// even when it holds an empty list.
struct UpdatePayload {
    std::optional<order::Orders> new_orders;
    std::optional<std::vector<order::OrderId>> deleted_orders;
    std::optional<order::Orders> modified_orders;
};

// Writes the lists that are present.
void to_json(nlohmann::json& json, const UpdatePayload& payload);
// Raises the JSON library's exception unless `json` is an object whose present lists are
// arrays: "new_orders" and "modified_orders" of whole orders, each read fresh, and
// "deleted_orders" of texts.
void from_json(const nlohmann::json& json, UpdatePayload& payload);

} // namespace kalvren::orderservice::update_payload
