#include "swaps/Swap.h"

#include "common/Clock.h"

namespace kalvren::peertopeer {
namespace {

// One step of one side, seen through its hash, confirmations and verified flag.
struct StepView {
    const std::string& tx;
    std::int32_t conf;
    bool verified;

    bool Empty() const { return tx.empty(); }
    bool Sent() const { return !tx.empty(); }
    bool SentAndConfirmed() const { return Sent() && conf > 0; }
    bool Settled() const { return SentAndConfirmed() && verified; }
    // This party's own transaction is out and still without confirmations.
    bool AwaitsConfirmation() const { return Sent() && conf <= 0; }
    // The peer's transaction is named and not yet checked on the chain. Its confirmations
    // count only once this party's own lookup verified it.
    bool AwaitsVerification() const { return Sent() && !verified; }
};

StepView Deploy(const BlockchainState& side)
{
    return { side.deploy.tx, side.deploy.tx_conf, side.deploy.verified };
}

StepView Fund(const BlockchainState& side)
{
    return { side.fund.tx, side.fund.tx_conf, side.fund.verified };
}

StepView Redeem(const BlockchainState& side)
{
    return { side.redeem.tx, side.redeem.tx_conf, side.redeem.verified };
}

StepView Refund(const BlockchainState& side)
{
    return { side.refund.tx, side.refund.tx_conf, side.refund.verified };
}

// A step predicate's answer: nothing runs before the terms are complete, and only the two
// roles step.
bool ByRole(const Swap& swap, bool takerRule, bool makerRule)
{
    if (!swap.communication.Valid())
        return false;
    switch (swap.role) {
    case Swap::Role::Taker: return takerRule;
    case Swap::Role::Maker: return makerRule;
    }
    return false;
}

} // namespace

bool Swap::CanBeDeployed() const
{
    const auto& alpha = alpha_blockchain_state;
    const auto& beta = beta_blockchain_state;
    return ByRole(*this, Deploy(alpha).Empty(), Fund(alpha).Settled() && Deploy(beta).Empty());
}

bool Swap::CanConfirmDeploy() const
{
    return ByRole(
        *this, Deploy(alpha_blockchain_state).AwaitsConfirmation(), Deploy(beta_blockchain_state).AwaitsConfirmation());
}

bool Swap::CanVerifyDeploy() const
{
    return ByRole(
        *this, Deploy(beta_blockchain_state).AwaitsVerification(), Deploy(alpha_blockchain_state).AwaitsVerification());
}

bool Swap::CanBeFunded() const
{
    const auto& alpha = alpha_blockchain_state;
    const auto& beta = beta_blockchain_state;
    return ByRole(*this, Deploy(alpha).Settled() && Fund(alpha).Empty(),
        Deploy(beta).Settled() && Fund(alpha).Settled() && Fund(beta).Empty());
}

bool Swap::CanConfirmFund() const
{
    const auto& alpha = alpha_blockchain_state;
    const auto& beta = beta_blockchain_state;
    return ByRole(*this, Fund(alpha).AwaitsConfirmation(), Fund(alpha).Sent() && Fund(beta).AwaitsConfirmation());
}

bool Swap::CanVerifyFund() const
{
    return ByRole(
        *this, Fund(beta_blockchain_state).AwaitsVerification(), Fund(alpha_blockchain_state).AwaitsVerification());
}

bool Swap::CanBeRedeemed() const
{
    const auto& alpha = alpha_blockchain_state;
    const auto& beta = beta_blockchain_state;
    const bool bothFunded = Fund(alpha).Settled() && Fund(beta).Settled();
    const bool secretKnown = !communication.secret_plain.empty();
    const std::int64_t now = common::Clock::NowSecs();
    // The peer's steps count only as this party verified them: a claimed refund of the peer's
    // HTLC blocks nothing (a redeem of a refunded HTLC fails on the chain).
    // The margin keeps the first reveal away from the maker's refund; a secret that may be out
    // already is used while beta may still pay, or the maker takes alpha and its beta back.
    const bool inTime = SecretMayBePublic()
        || (now < communication.alpha_expiry && now + Swap::kTakerRedeemMarginSecs < communication.beta_expiry);
    const bool takerRule = bothFunded && Refund(alpha).Empty() && Redeem(beta).Empty() && secretKnown
        && GetAllowRedeemPermission("beta") && inTime;
    // The secret proves itself: the maker redeems as soon as it holds it, whether or not the
    // taker acknowledged the maker's funding, and whatever became of the transaction that showed
    // it (replaced, dropped, unconfirmed). The taker's funding counts as this party verified it,
    // its own as its own lookup confirmed it.
    const bool makerRule
        = Fund(alpha).Settled() && Fund(beta).SentAndConfirmed() && Redeem(alpha).Empty() && secretKnown;
    return ByRole(*this, takerRule, makerRule);
}

bool Swap::SecretMayBePublic() const
{
    return role == Role::Taker
        && (alpha_blockchain_state.redeem.verified || !GetTxInfos("beta", "redeem").empty()
            || !GetRemovedTxInfos("beta", "redeem").empty());
}

Swap::PeerAwaited Swap::AwaitedFromPeer() const
{
    if (error_state || IsFinishedState() || !communication.Valid())
        return PeerAwaited::Nothing;
    const bool taker = role == Role::Taker;
    const StepView ownFund = Fund(taker ? alpha_blockchain_state : beta_blockchain_state);
    const StepView peerFund = Fund(taker ? beta_blockchain_state : alpha_blockchain_state);
    if (taker) {
        // The taker funds first; the maker funds once it has checked that funding.
        if (!ownFund.SentAndConfirmed())
            return PeerAwaited::Nothing;
        if (!ownFund.verified)
            return PeerAwaited::FundingCheck;
        if (peerFund.Empty())
            return PeerAwaited::Funding;
        const bool redeemOpen = peerFund.verified && Redeem(beta_blockchain_state).Empty()
            && Refund(alpha_blockchain_state).Empty() && !GetAllowRedeemPermission("beta");
        return redeemOpen ? PeerAwaited::RedeemAllowed : PeerAwaited::Nothing;
    }
    if (peerFund.Empty())
        return PeerAwaited::Funding;
    // The secret comes with the taker's redeem of beta, which the maker looks for on the chain.
    const bool awaitsRedeem = peerFund.verified && ownFund.SentAndConfirmed() && Redeem(beta_blockchain_state).Empty()
        && Refund(beta_blockchain_state).Empty() && communication.secret_plain.empty();
    return awaitsRedeem ? PeerAwaited::Redeem : PeerAwaited::Nothing;
}

bool Swap::CanConfirmRedeem() const
{
    return ByRole(
        *this, Redeem(beta_blockchain_state).AwaitsConfirmation(), Redeem(alpha_blockchain_state).AwaitsConfirmation());
}

bool Swap::CanScanRedeem() const
{
    const auto& alpha = alpha_blockchain_state;
    const auto& beta = beta_blockchain_state;
    // Only the maker waits for a secret, from the moment its funds are locked until it has the
    // secret; a redeem the taker only claims does not stop it.
    return ByRole(*this, false,
        Fund(alpha).Settled() && Deploy(beta).SentAndConfirmed() && Fund(beta).SentAndConfirmed()
            && !Redeem(beta).Settled() && communication.secret_plain.empty());
}

bool Swap::CanVerifyRedeem() const
{
    const auto& beta = beta_blockchain_state;
    // The maker goes on checking the taker's redeem until it has the secret from it.
    return ByRole(*this, Redeem(alpha_blockchain_state).AwaitsVerification(),
        Redeem(beta).Sent() && (!beta.redeem.verified || communication.secret_plain.empty()));
}

bool Swap::CanBeRefunded() const
{
    const auto& alpha = alpha_blockchain_state;
    const auto& beta = beta_blockchain_state;
    const std::int64_t now = common::Clock::NowSecs();
    // The offset stays on the clock's side: expiries come from the peer and may be anything.
    // Only a redeem of our HTLC that this party saw on the chain keeps it from its refund.
    return ByRole(*this,
        Fund(alpha).SentAndConfirmed() && !Redeem(alpha).Settled() && Refund(alpha).Empty() && Redeem(beta).Empty()
            && now - Swap::kRefundDelaySecs > communication.alpha_expiry,
        Fund(beta).SentAndConfirmed() && !Redeem(beta).Settled() && Refund(beta).Empty() && Redeem(alpha).Empty()
            && now - Swap::kRefundDelaySecs > communication.beta_expiry);
}

bool Swap::CanConfirmRefund() const
{
    return ByRole(
        *this, Refund(alpha_blockchain_state).AwaitsConfirmation(), Refund(beta_blockchain_state).AwaitsConfirmation());
}

bool Swap::CanVerifyRefund() const
{
    return ByRole(
        *this, Refund(beta_blockchain_state).AwaitsVerification(), Refund(alpha_blockchain_state).AwaitsVerification());
}

bool Swap::IsSwappedState() const
{
    // The own redeem or refund is verified once it is confirmed, whether or not the peer ever
    // acknowledged this party's funding; after either there is nothing left for it to do.
    if (role == Role::Taker)
        return IsBetaRedeemed() || IsAlphaRefunded();
    return IsAlphaRedeemed() || IsBetaRefunded();
}

bool Swap::IsAlphaDeployed() const
{
    return Deploy(alpha_blockchain_state).Settled();
}

bool Swap::IsAlphaFunded() const
{
    return Fund(alpha_blockchain_state).Settled();
}

bool Swap::IsAlphaRedeemed() const
{
    return Redeem(alpha_blockchain_state).Settled();
}

bool Swap::IsAlphaRefunded() const
{
    return Refund(alpha_blockchain_state).Settled();
}

bool Swap::IsBetaDeployed() const
{
    return Deploy(beta_blockchain_state).Settled();
}

bool Swap::IsBetaFunded() const
{
    return Fund(beta_blockchain_state).Settled();
}

bool Swap::IsBetaRedeemed() const
{
    return Redeem(beta_blockchain_state).Settled();
}

bool Swap::IsBetaRefunded() const
{
    return Refund(beta_blockchain_state).Settled();
}

} // namespace kalvren::peertopeer
