#pragma once

#include "common/Numbers.h"

#include <optional>
#include <string>

namespace kalvren {

// An amount text in whole coins as base units, digits beyond `decimals` after the point cut
// off. Only plain decimal texts are amounts: digits, optionally a point and more digits.
// Signs, exponents, blanks and values beyond 2^256 - 1 give nothing, since such a text would
// otherwise wrap into some other amount.
std::optional<uint256_t> ParseBaseUnits(const std::string& text, unsigned decimals);

} // namespace kalvren
