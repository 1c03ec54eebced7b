#include "widgetutils/DecimalPlaces.h"

#include "currency/AmountText.h"

#include <iomanip>
#include <sstream>
#include <string>

namespace kalvren::utils {

QString AllPlaces(const float100_t& value, int digits)
{
    if (digits <= 0)
        return QString::fromStdString(core::FormatDecimal(value, 0));
    std::ostringstream out;
    out << std::fixed << std::setprecision(digits) << value;
    std::string text = out.str();
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos)
        text.erase(0, 1);
    return QString::fromStdString(text);
}

QString Cents(const float100_t& dollars)
{
    return AllPlaces(dollars, kCentPlaces);
}

} // namespace kalvren::utils
