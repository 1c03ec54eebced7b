#pragma once

#include "swapprocessor/ChainWorker.h"
#include "swapprocessor/EthTxTracking.h"

#include "config/BlockchainSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvren {
class EthereumAccount;
}
namespace kalvren::core::api {
class Account;
}

namespace kalvren::swapprocessor {

// The chain work of an Ether HTLC side: the funding creates the contract with the swap amount as
// its value (the side's deploy is the driver's marker), the redeem calls it with the secret, the
// refund calls it without data. Its redeem, redeem confirm, redeem scan, redeem verify, refund
// and refund confirm also serve token HTLCs, which are redeemed and refunded the same way.
//
// The peer's funding is judged on the chain alone: the creation its fund hash names must have
// the agreed code and value, and once it is verified the contract that creation made, as the
// node names it, becomes the side's HTLC location. The location the peer reports is never read.
//
// Each step works through the first account whose currency code is that of the step's side,
// which must be an Ethereum account (a token account is one); without one the step does
// nothing. Own transactions go through EthTxTracking: noted and stored before the broadcast,
// taken up again after a crash, and a reverted one never counts. The funding is replaced by nonce
// when stuck past the currency's time-out; a redeem or refund is a claim (ClaimPricing.h), priced
// with room for the base fee to rise, re-priced at each new block until mined, and sent again
// while its nonce is free until its deadline.
class EtherLikeWorker : public ChainWorker {
public:
    // How often the redeem scan may ask the block explorer for one side.
    static constexpr std::int64_t kRedeemScanIntervalSecs = 300;

    // `accounts` in the wallet's order; they outlive the worker. `settings` give the minimum
    // confirmations of each step.
    EtherLikeWorker(std::vector<core::api::Account*> accounts, config::BlockchainSettings settings);

    void Run(ChainStep step, const ChainStepCall& call) override;
    std::optional<std::int64_t> ResendFunding(const ChainStepCall& call, const nlohmann::json& note) override;
    // The creation of the side's contract mined with the funding's minimum of confirmations,
    // and the contract holding the agreed amount or emptied by this party's noted redeem. The
    // redeem confirm gives up a redeem that is not mined while this does not hold.
    bool PeerFundingHolds(const ChainStepCall& call) override;

private:
    // One step on the call's side with that side's account.
    struct Step {
        const ChainStepCall& call;
        EthereumAccount& account;
        EthTxTracking tracking;
    };

    // The first account of the side's currency, when it is an Ethereum account.
    EthereumAccount* AccountOf(const ChainStepCall& call) const;

    void FundEthLikeHelper(Step& step);
    void FundConfirmEthLikeHelper(Step& step);
    void FundVerifyEthLikeHelper(Step& step);
    void RedeemEthLikeHelper(Step& step);
    void RedeemConfirmEthLikeHelper(Step& step);
    void RedeemScanEthLikeHelper(Step& step);
    void RedeemVerifyEthLikeHelper(Step& step);
    void RefundEthLikeHelper(Step& step);
    void RefundConfirmEthLikeHelper(Step& step);

    // The confirm operation of this party's redeem or refund.
    void ConfirmPayout(Step& step, bool redeem);

    std::vector<core::api::Account*> m_accounts;
    config::BlockchainSettings m_settings;
};

} // namespace kalvren::swapprocessor
