#pragma once

#include "common/Numbers.h"
#include "currency/CurrencyUnit.h"
#include "swaps/Swap.h"
#include "swaps/SwapLog.h"

#include <optional>
#include <string>

// What the swap's log tells of a claim (this party's redeem or refund) whose fee was raised while
// it waited for a block.
namespace kalvren::swapprocessor {

// The detail keys of the entry: the fee before and after the raise, amounts with their unit
// ("0.0000143 BTC"). The wallet tells the user of an entry that carries them.
inline constexpr char kFeeBeforeKey[] = "fee before";
inline constexpr char kFeeAfterKey[] = "fee after";

// Appends the entry for the claim `step` ("redeem", "refund") of `unit` (the swapped currency)
// replaced by `hash`: the fee raised from `before` to `after`, base units of `feeUnit` (the coin
// the chain is paid in). Once per claim: a later raise of the same claim appends nothing, since
// the chain's log of each one is the swaps log's.
void NoteRaisedFee(peertopeer::Swap& swap, const core::api::CurrencyUnit& unit, const std::string& step,
    const std::string& hash, const uint256_t& before, const uint256_t& after, const core::api::CurrencyUnit& feeUnit);

// The fee before and after of an entry NoteRaisedFee made; nothing for any other entry.
struct RaisedFee {
    std::string before;
    std::string after;
};
std::optional<RaisedFee> RaisedFeeOf(const peertopeer::SwapLog& entry);

} // namespace kalvren::swapprocessor
