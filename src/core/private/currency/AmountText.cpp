#include "currency/AmountText.h"

#include <boost/multiprecision/number.hpp>

#include <algorithm>
#include <exception>
#include <iomanip>
#include <sstream>

namespace kalvren::core {
namespace {

std::string CutTrailingZeros(std::string text)
{
    if (text.find_first_of(".,") == std::string::npos)
        return text;
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.' || text.back() == ',')
        text.pop_back();
    return text;
}

} // namespace

std::string FormatDecimal(const float100_t& value, int digits)
{
    std::ostringstream out;
    if (digits > 0) {
        out << std::fixed << std::setprecision(digits) << value;
    } else {
        // The decimal type writes every digit it holds when asked for none after the point.
        out << std::fixed << std::setprecision(1) << boost::multiprecision::round(value);
    }
    std::string text = CutTrailingZeros(out.str());
    // A negative value that rounds to zero must not read "-0".
    return text == "-0" ? "0" : text;
}

std::string FormatDecimalDown(const float100_t& value, int digits)
{
    const int places = std::max(digits, 0);
    // A power of ten and a product of at most the decimal type's digits are exact in it.
    const float100_t shift = boost::multiprecision::pow(float100_t(10), places);
    return FormatDecimal(boost::multiprecision::floor(value * shift) / shift, places);
}

std::string FormatAmount(const uint256_t& amount, const api::CurrencyUnit& unit, int digits)
{
    if (unit.scale == 0)
        return "0";
    return FormatDecimal(float100_t(amount) / float100_t(unit.scale), digits < 0 ? unit.decimals : digits);
}

std::optional<float100_t> ParseDecimal(const std::string& text)
{
    try {
        float100_t value(text);
        if (!boost::multiprecision::isfinite(value))
            return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace kalvren::core
