#include "orderservice/UpdatePayload.h"

#include "orderservice/PayloadMembers.h"

#include <nlohmann/json.hpp>

namespace kalvren::orderservice::update_payload {

void to_json(nlohmann::json& json, const UpdatePayload& payload)
{
    json = nlohmann::json::object();
    if (payload.new_orders)
        json["new_orders"] = *payload.new_orders;
    if (payload.deleted_orders)
        json["deleted_orders"] = *payload.deleted_orders;
    if (payload.modified_orders)
        json["modified_orders"] = *payload.modified_orders;
}

void from_json(const nlohmann::json& json, UpdatePayload& payload)
{
    payload_members::RequireObject(json);
    if (const auto added = json.find("new_orders"); added != json.end())
        payload.new_orders = payload_members::ReadOrders(*added, "new_orders");
    if (const auto deleted = json.find("deleted_orders"); deleted != json.end())
        payload.deleted_orders = payload_members::ReadTexts(*deleted);
    if (const auto modified = json.find("modified_orders"); modified != json.end())
        payload.modified_orders = payload_members::ReadOrders(*modified, "modified_orders");
}

} // namespace kalvren::orderservice::update_payload
