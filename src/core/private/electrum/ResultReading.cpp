#include "electrum/ResultReading.h"

#include "common/JsonReading.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace kalvren::electrum {
namespace {

const nlohmann::json* Find(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

} // namespace

void ReadWhenPresent(const nlohmann::json& object, const char* key, std::int64_t& member)
{
    if (const auto* value = Find(object, key))
        member = common::ReadInt64(*value);
}

void ReadWhenPresent(const nlohmann::json& object, const char* key, std::optional<std::uint64_t>& member)
{
    const auto* value = Find(object, key);
    if (!value)
        return;
    if (value->is_number_unsigned()) {
        member = value->get<std::uint64_t>();
        return;
    }
    const std::int64_t number = common::ReadInt64(*value);
    if (number < 0)
        throw std::out_of_range(std::string("negative ") + key);
    member = static_cast<std::uint64_t>(number);
}

void ReadWhenPresent(const nlohmann::json& object, const char* key, std::string& member)
{
    if (const auto* value = Find(object, key))
        value->get_to(member);
}

} // namespace kalvren::electrum
