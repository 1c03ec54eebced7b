#include "swaps/SwapStep.h"

namespace kalvren::peertopeer {

const SwapStepWords& WordsOf(SwapStep step)
{
    static const SwapStepWords kWords[] = {
        { "deploy", "deploying", "deployed", "deployment" },
        { "fund", "funding", "funded", "funding" },
        { "redeem", "redeeming", "redeemed", "redeeming" },
        { "refund", "refunding", "refunded", "refunding" },
    };
    return kWords[static_cast<int>(step)];
}

StepProgress& ProgressOf(BlockchainState& state, SwapStep step)
{
    return const_cast<StepProgress&>(ProgressOf(static_cast<const BlockchainState&>(state), step));
}

const StepProgress& ProgressOf(const BlockchainState& state, SwapStep step)
{
    switch (step) {
    case SwapStep::Deploy: return state.deploy;
    case SwapStep::Fund: return state.fund;
    case SwapStep::Redeem: return state.redeem;
    case SwapStep::Refund: break;
    }
    return state.refund;
}

} // namespace kalvren::peertopeer
