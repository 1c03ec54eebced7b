#pragma once

#include "currency/CurrencyUnit.h"
#include "currency/FeeInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kalvren {

// Fee and transaction are settled together: each attempt builds with the fee the last size
// asked for (a send may take another input for it). The bound ends a search that never settles.
constexpr int kMaxFeeAttempts = 1000;

// The fee record for a server's fee estimate: `estimate` is the server's number as JSON text,
// in whole coins per kilobyte. A text that is no positive number (the -1 of a server without
// an estimate, "null") gives the record of the minimum relay rate, 0.00001, and a log line:
// a rate of 0 would make transactions no node relays, and no estimate must block a send or a
// refund.
core::FeeInfo FeeInfoFromEstimate(const std::string& estimate, const core::api::CurrencyUnit& unit);

// The record's estimate in satoshi per 1000 virtual bytes, the largest 64-bit value when above it.
std::uint64_t FeeRateOf(const core::FeeInfo& fee);

// Ceiling of vsize × rate / 1000, without the rounding errors of floating point.
std::uint64_t FeeFor(std::size_t virtualSize, std::uint64_t ratePerKilobyte);

} // namespace kalvren
