#include "ethereum/Quantity.h"

#include "network/Error.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kalvren::web3 {
namespace {

bool IsBarePrefix(const std::string& text) { return text == "0x" || text == "0X"; }

} // namespace

template <typename T> T ReadQuantity(const nlohmann::json& value)
{
    if (!value.is_string())
        throw std::invalid_argument("number is not a text");
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || IsBarePrefix(text))
        throw core::Error(4, "Empty number string");
    if (text.front() == '-')
        throw std::invalid_argument("negative number");
    // Read unbounded first: the fixed-width types would silently drop the high digits.
    const boost::multiprecision::cpp_int number(text);
    if (number > std::numeric_limits<T>::max())
        throw std::invalid_argument("number too wide");
    return static_cast<T>(number);
}

template uint128_t ReadQuantity<uint128_t>(const nlohmann::json& value);
template uint256_t ReadQuantity<uint256_t>(const nlohmann::json& value);

QString QuantityText(const uint128_t& value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return QString::fromStdString(text.str());
}

} // namespace kalvren::web3
