#include "currency/BaseUnits.h"

#include <boost/multiprecision/cpp_int.hpp>

#include <algorithm>
#include <limits>

namespace kalvren {

std::optional<uint256_t> ParseBaseUnits(const std::string& text, unsigned decimals)
{
    const auto point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    const auto allDigits = [](const std::string& part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!allDigits(whole) || (point != std::string::npos && !allDigits(fraction)))
        return std::nullopt;

    std::string digits = whole + fraction.substr(0, decimals);
    digits.append(decimals - std::min<std::size_t>(fraction.size(), decimals), '0');
    // The integer reader takes a leading 0 for octal.
    const auto first = digits.find_first_not_of('0');
    const boost::multiprecision::cpp_int value(first == std::string::npos ? "0" : digits.substr(first));
    if (value > std::numeric_limits<uint256_t>::max())
        return std::nullopt;
    return uint256_t(value);
}

} // namespace kalvren
