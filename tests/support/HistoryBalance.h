#pragma once

#include "history/AddressHistoryEntry.h"

#include <string>

namespace kalvren::test {

// What a history says its address holds of `currency`, in base units of a coin of `decimals`:
// what the entries brought in less what they took out, fees included. Throws
// std::runtime_error naming the entry when one is no amount, and when more left than came in.
uint256_t HistoryBalance(const core::AddressHistory& history, const std::string& currency, unsigned decimals);

} // namespace kalvren::test
