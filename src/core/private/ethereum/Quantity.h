#pragma once

#include "common/Numbers.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

namespace kalvren::web3 {

// Reads a number the node writes as text: "0x" or "0X" and hexadecimal digits, the node's own
// form; otherwise a leading "0" means octal and any other text decimal. T is uint128_t or
// uint256_t. An empty text or a bare prefix throws core::Error 4 "Empty number string"; a value
// that is not a text, not a number or too wide for T throws std::invalid_argument.
template <typename T> T ReadQuantity(const nlohmann::json& value);

// The node's quantity form of `value`: "0x" and hex digits without leading zeros.
QString QuantityText(const uint128_t& value);

} // namespace kalvren::web3
