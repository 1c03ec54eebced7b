#pragma once

#include "currency/Balance.h"
#include "common/Decimal.h"
#include "currency/ChainKinds.h"

#include <optional>

namespace kalvren::wallet {

// The balance an account's screens show, in base units: a Bitcoin-family account's confirmed
// coins and unconfirmed change together, an Ether or token account's pending balance alone.
// Added as decimals, which hold any sum of the two exactly (a 256-bit sum could wrap). Empty for
// an account of no known kind. Never throws; any thread.
std::optional<float100_t> ShownBalance(const core::api::Balance& balance, core::chains::AccountKind kind);

// The places a balance shows with wherever a screen shows one, cut, not rounded, so that it never
// shows more than there is; tooltips give all of them.
inline constexpr int kShownBalanceDigits = 6;

} // namespace kalvren::wallet
