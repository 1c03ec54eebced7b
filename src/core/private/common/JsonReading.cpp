#include "common/JsonReading.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kalvren::common {
namespace {

// 2^63 as a double: the first value above the signed 64-bit range.
constexpr double kTwoPow63 = 9223372036854775808.0;

} // namespace

std::int64_t ReadInt64(const nlohmann::json& value)
{
    if (!value.is_number_float())
        return value.get<std::int64_t>();
    const double number = std::trunc(value.get<double>());
    // Converting a double outside the range is undefined, so hold it at the range's ends.
    if (std::isnan(number))
        return 0;
    if (number >= kTwoPow63)
        return std::numeric_limits<std::int64_t>::max();
    if (number < -kTwoPow63)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(number);
}

const nlohmann::json& ExpectArray(const nlohmann::json& value)
{
    if (!value.is_array())
        throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + value.type_name(), &value);
    return value;
}

bool FitsInt64(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::number_integer: return true;
    case nlohmann::json::value_t::number_unsigned:
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    case nlohmann::json::value_t::number_float: {
        const double number = std::trunc(value.get<double>());
        return number < kTwoPow63 && number >= -kTwoPow63;
    }
    default: return false;
    }
}

} // namespace kalvren::common
