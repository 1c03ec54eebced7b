#pragma once

#include "api/CurrencyUnit.h"
#include "currency/FeeInfo.h"

#include <string>

namespace kalvren {

// The fee record for a server's fee estimate: `estimate` is the server's number as JSON text,
// in whole coins per kilobyte. Throws std::runtime_error when the text is no positive number,
// since such a rate would make transactions that no node relays.
core::FeeInfo FeeInfoFromEstimate(const std::string& estimate, const core::api::CurrencyUnit& unit);

} // namespace kalvren
