#include "orderservice/OrderReader.h"

#include "common/JsonReading.h"

#include <nlohmann/json.hpp>

namespace kalvren::orderservice::order {
namespace {

using Fault = std::optional<std::string>;
using Check = Fault (*)(const nlohmann::json&);

Fault IsString(const nlohmann::json& value)
{
    return value.is_string() ? Fault() : Fault("not a string");
}

Fault IsBoolean(const nlohmann::json& value)
{
    return value.is_boolean() ? Fault() : Fault("not a boolean");
}

Fault IsInt64(const nlohmann::json& value)
{
    return common::FitsInt64(value) ? Fault() : Fault("not a signed 64-bit number");
}

struct Member {
    const char* key;
    bool required;
    Check check;
};

// Checks an object's members; the fault names the path to the first bad member.
Fault CheckObject(const nlohmann::json& value, std::initializer_list<Member> members)
{
    if (!value.is_object())
        return "not an object";
    for (const auto& member : members) {
        const auto found = value.find(member.key);
        if (found == value.end()) {
            if (member.required)
                return std::string(member.key) + ": missing";
            continue;
        }
        if (auto fault = member.check(*found))
            return std::string(member.key) + (fault->find(':') == std::string::npos ? ": " : ".") + *fault;
    }
    return std::nullopt;
}

Fault CheckIdentity(const nlohmann::json& value)
{
    return CheckObject(value, { { "type", true, IsString }, { "id", true, IsString } });
}

Fault CheckParticipant(const nlohmann::json& value)
{
    return CheckObject(value, { { "id", true, IsString }, { "network_identity", true, CheckIdentity } });
}

Fault CheckLedger(const nlohmann::json& value)
{
    return CheckObject(value, { { "name", true, IsString }, { "network", false, IsString },
                                  { "chain_id", false, IsInt64 } });
}

Fault CheckAsset(const nlohmann::json& value)
{
    return CheckObject(value, { { "ledger", true, CheckLedger }, { "name", true, IsString },
                                  { "nominal_amount", true, IsString } });
}

} // namespace

std::optional<std::string> FindOrderFault(const nlohmann::json& json)
{
    return CheckObject(json,
        { { "id", true, IsString }, { "valid_until", true, IsInt64 }, { "is_accepted", true, IsBoolean },
            { "is_swapping", true, IsBoolean }, { "alpha_asset", true, CheckAsset },
            { "beta_asset", true, CheckAsset }, { "maker", true, CheckParticipant },
            { "taker", false, CheckParticipant } });
}

std::optional<Order> ParseOrder(const nlohmann::json& json, kalvren::log::Instance logger)
{
    if (const auto fault = FindOrderFault(json)) {
        KLOG(logger, kalvren::log::warning) << "order refused: " << *fault;
        return std::nullopt;
    }
    Order order;
    from_json(json, order);
    return order;
}

} // namespace kalvren::orderservice::order
