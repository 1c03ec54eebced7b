#include "swaps/SwapSteps.h"

namespace kalvren::peertopeer {

const SwapStepMembers& MembersOf(SwapStep step)
{
    using S = BlockchainState;
    static const SwapStepMembers kMembers[] = {
        { &S::deploy_tx, &S::deploy_tx_time, &S::deploy_tx_conf_time, &S::deploy_tx_conf, &S::deploy_tx_try_count,
            &S::deploy_verified, "deploy", "deploying", "deployed", "deployment" },
        { &S::fund_tx, &S::fund_tx_time, &S::fund_tx_conf_time, &S::fund_tx_conf, &S::fund_tx_try_count,
            &S::fund_verified, "fund", "funding", "funded", "funding" },
        { &S::redeem_tx, &S::redeem_tx_time, &S::redeem_tx_conf_time, &S::redeem_tx_conf, &S::redeem_tx_try_count,
            &S::redeem_verified, "redeem", "redeeming", "redeemed", "redeeming" },
        { &S::refund_tx, &S::refund_tx_time, &S::refund_tx_conf_time, &S::refund_tx_conf, &S::refund_tx_try_count,
            &S::refund_verified, "refund", "refunding", "refunded", "refunding" },
    };
    return kMembers[static_cast<int>(step)];
}

} // namespace kalvren::peertopeer
