#pragma once

#include <nlohmann/json_fwd.hpp>

namespace kalvren::core::jsonrpc {

// A record that writes its members into a JSON value and reads them back.
class IJsonSerializable {
public:
    virtual ~IJsonSerializable() = default;
    // Adds this record's members to `out` (a null value becomes an object).
    virtual void ToJson(nlohmann::json& out) const = 0;
    // Reads the members that are present; throws nlohmann::json::type_error on a wrong type.
    virtual void FromJson(const nlohmann::json& in) = 0;
};

} // namespace kalvren::core::jsonrpc
