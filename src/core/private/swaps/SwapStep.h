#pragma once

#include "swaps/BlockchainState.h"

namespace kalvren::peertopeer {

// The four chain steps of a side, in their order.
enum class SwapStep { Deploy, Fund, Redeem, Refund };
inline constexpr SwapStep kSwapSteps[] = { SwapStep::Deploy, SwapStep::Fund, SwapStep::Redeem, SwapStep::Refund };

// A step's words in log texts and stored keys.
struct SwapStepWords {
    const char* name; // "fund"
    const char* doing; // "funding"
    const char* done; // "funded"
    const char* noun; // "funding" ("deployment" for the deploy)
};

const SwapStepWords& WordsOf(SwapStep step);

// The step's record in a side's state.
StepProgress& ProgressOf(BlockchainState& state, SwapStep step);
const StepProgress& ProgressOf(const BlockchainState& state, SwapStep step);

} // namespace kalvren::peertopeer
