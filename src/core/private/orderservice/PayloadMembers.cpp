/*
 * Reads payload members strictly, raising the JSON library's exceptions so that no half-read value
 * is returned. ReadOrders checks the array and passes each element to ReadOrder, which looks for a
 * fault before converting.
 */
#include "orderservice/PayloadMembers.h"

#include "orderservice/OrderReader.h"

#include <nlohmann/json.hpp>

namespace kalvren::orderservice::payload_members {

void RequireObject(const nlohmann::json& json)
{
    if (!json.is_object())
        throw nlohmann::json::type_error::create(302, "type must be object, but is " + std::string(json.type_name()), &json);
}

std::string ReadText(const nlohmann::json& object, const char* key)
{
    // A missing key raises out_of_range, a value that is no string a type error.
    return object.at(key).get<std::string>();
}

std::vector<std::string> ReadTexts(const nlohmann::json& value)
{
    return value.get<std::vector<std::string>>();
}

network_identity::NetworkIdentity ReadIdentity(const nlohmann::json& value)
{
    RequireObject(value);
    const auto& type = value.at("type");
    // Tested before the enum conversion, so a number or null is refused here instead of being
    // converted.
    if (!type.is_string())
        throw nlohmann::json::type_error::create(302, "type must be string, but is " + std::string(type.type_name()), &type);
    network_identity::NetworkIdentity identity;
    identity.type = type.get<network_identity::NetworkIdentityType>();
    identity.id = ReadText(value, "id");
    return identity;
}

order::Order ReadOrder(const nlohmann::json& value, const std::string& where)
{
    // The conversion runs only on a value without a fault; otherwise the error text starts with
    // the place.
    if (const auto fault = order::FindOrderFault(value))
        throw nlohmann::json::other_error::create(501, where + ": " + *fault, &value);
    return value.get<order::Order>();
}

order::Orders ReadOrders(const nlohmann::json& value, const char* key)
{
    if (!value.is_array())
        throw nlohmann::json::type_error::create(302, std::string(key) + ": type must be array, but is " + value.type_name(), &value);
    order::Orders orders;
    orders.reserve(value.size());
    // The index goes into the error text: a fault in the third element is reported at "orders[2]"
    // when the key is "orders".
    for (std::size_t index = 0; index < value.size(); ++index)
        orders.push_back(ReadOrder(value[index], std::string(key) + "[" + std::to_string(index) + "]"));
    return orders;
}

} // namespace kalvren::orderservice::payload_members
