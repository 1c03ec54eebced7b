#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace kalvren::common {

// Any JSON number as a signed 64-bit value: integers as the JSON library converts them, a
// fraction truncated toward zero and held within the 64-bit range. Anything that is not a
// number raises the JSON library's type error.
std::int64_t ReadInt64(const nlohmann::json& value);

// Whether `value` is a number that ReadInt64 takes without wrapping or clamping.
bool FitsInt64(const nlohmann::json& value);

// `value` itself when it is an array; otherwise the JSON library's type error 302, "type must
// be array, but is " and the kind found.
const nlohmann::json& ExpectArray(const nlohmann::json& value);

// A nested record read into a fresh default value, so that members absent inside it never
// keep what the target held before.
template <typename Record> Record ReadFresh(const nlohmann::json& value)
{
    Record record;
    from_json(value, record);
    return record;
}

} // namespace kalvren::common
