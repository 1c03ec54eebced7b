#pragma once

#include "swapprocessor/ChainWorker.h"

#include "config/BlockchainSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvren {
class ERC20Account;
}

namespace kalvren::core::api {
class Account;
}

namespace kalvren::swapprocessor {

// The chain work of a token side up to its funding. A token HTLC takes two transactions of the
// side's owner: the deploy creates the HTLC contract for the token, the fund transfers the
// tokens into it; the peer's verification checks both on the chain. The later steps of a token
// side (redeem, scan, refund) are the Ether-like worker's: the contract is called the same way.
//
// A side is worked through the first of the accounts whose currency code is the side's; when
// that is no token account the step does nothing. Every transaction is noted and the swap
// stored before its broadcast (see EthTxTracking).
class Erc20LikeWorker : public ChainWorker {
public:
    // The accounts must outlive the worker.
    Erc20LikeWorker(std::vector<core::api::Account*> accounts, config::BlockchainSettings settings);

    // Deploy, DeployConfirm, Fund, FundConfirm and FundVerify; nothing for the others.
    void Run(ChainStep step, const ChainStepCall& call) override;
    // Throws std::runtime_error when the side has no token account to ask through.
    std::optional<std::int64_t> ResendFunding(const ChainStepCall& call, const nlohmann::json& note) override;
    // The token transfer mined with the funding's minimum of confirmations, and the side's
    // contract still the agreed HTLC holding the agreed tokens, or emptied by this party's noted
    // redeem.
    bool PeerFundingHolds(const ChainStepCall& call) override;

private:
    // Own side: creates the token HTLC from the side's construction data.
    void DeployErc20LikeHelper(const ChainStepCall& call, ERC20Account& account) const;
    // Own side: once the deploy has its confirmations, the location names it (fund and address
    // "null" until funded), state "Deploy succeed" and the peer is told.
    void DeployConfirmErc20LikeHelper(const ChainStepCall& call, ERC20Account& account) const;
    // Own side: transfers the side's amount into the contract the deploy created.
    void FundErc20LikeHelper(const ChainStepCall& call, ERC20Account& account) const;
    // Own side: once the transfer has its confirmations, state "Fund succeed" and the peer is told.
    void FundConfirmErc20LikeHelper(const ChainStepCall& call, ERC20Account& account) const;
    // Other side: the peer's deploy and transfer as the chain holds them (PeerTokenHtlc), judged
    // once the transfer is mined; a verified funding records the side's HTLC location from that
    // check.
    void FundVerifyErc20LikeHelper(const ChainStepCall& call, ERC20Account& account) const;

    ERC20Account* AccountOf(const ChainStepCall& call) const;

    const std::vector<core::api::Account*> m_accounts;
    const config::BlockchainSettings m_settings;
};

} // namespace kalvren::swapprocessor
