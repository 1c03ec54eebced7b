#include "swaps/Swap.h"

#include "common/Clock.h"
#include "swaps/SwapEntries.h"
#include "swaps/SwapStep.h"

#include <QObject>

#include <algorithm>
#include <limits>

namespace kalvren::peertopeer {
namespace {

// The side a step touches: this party deploys, funds and refunds its own side (taker alpha,
// maker beta) and redeems the other; the peer's steps lie the other way round.
class StepSide {
public:
    StepSide(Swap& swap, SwapStep step, bool own)
        : m_swap(swap)
        , m_step(step)
    {
        const bool taker = swap.role == Swap::Role::Taker;
        const bool ownSide = (step == SwapStep::Redeem) != own;
        m_alpha = ownSide == taker;
    }

    BlockchainState& State() const { return m_alpha ? m_swap.alpha_blockchain_state : m_swap.beta_blockchain_state; }
    const core::api::CurrencyUnit& Unit() const { return m_alpha ? m_swap.trading_pair.first : m_swap.trading_pair.second; }
    std::string Name() const { return m_alpha ? "alpha" : "beta"; }

    std::int32_t Minimum(const config::BlockchainSettings& settings) const
    {
        const auto minimums = settings.GetTransactionConfirmations(Unit().code, QString());
        switch (m_step) {
        case SwapStep::Deploy: return minimums.deploy;
        case SwapStep::Fund: return minimums.fund;
        case SwapStep::Redeem: return minimums.redeem;
        case SwapStep::Refund: break;
        }
        return minimums.refund;
    }

private:
    Swap& m_swap;
    SwapStep m_step;
    bool m_alpha = true;
};

void Broadcast(Swap& swap, SwapStep step, const std::string& txHash)
{
    const StepSide side(swap, step, true);
    StepProgress& progress = ProgressOf(side.State(), step);
    progress.tx = txHash;
    progress.tx_time = common::Clock::NowSecs();
    ++progress.tx_try_count;
    const QString text
        = Translated(RoleName(swap) + " %1 contract " + WordsOf(step).name + " transaction broadcasted, tx hash: %2");
    swap.AppendLog(EntryNow(SwapLog::Progress, text.arg(side.Unit().code, QString::fromStdString(txHash)),
        SwapLog::MetaData { { { "tx hash", txHash } } }));
}

bool Confirm(Swap& swap, SwapStep step, const config::BlockchainSettings& settings, std::int64_t count,
    const Swap::TransactionKnownCheck& stillKnown)
{
    const StepSide side(swap, step, true);
    const char* name = WordsOf(step).name;
    StepProgress& progress = ProgressOf(side.State(), step);
    std::string& tx = progress.tx;
    std::int32_t& conf = progress.tx_conf;
    const std::int64_t now = common::Clock::NowSecs();
    const QString role = RoleName(swap);
    const QString code = side.Unit().code;

    if (count >= side.Minimum(settings)) {
        conf = static_cast<std::int32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
        progress.tx_conf_time = now;
        if (step == SwapStep::Redeem || step == SwapStep::Refund)
            progress.verified = true;
        const QString text = Translated(role + " %1 contract " + name + " transaction confirmed, confirmations count: %2");
        swap.AppendLog(EntryNow(SwapLog::Progress, text.arg(code, QString::number(conf))));
        return true;
    }
    if (count != 0 || tx.empty())
        return false;
    if ((now - progress.tx_time) / 60 < side.Unit().unconfirmed_timeout_minutes)
        return false;
    // A transaction the chain still holds may confirm yet: sending another would pay twice.
    if (stillKnown(side.Name(), name, tx))
        return false;

    const std::int32_t tryCount = progress.tx_try_count;
    const QString tries = QString::number(tryCount);
    if (tryCount > 9) {
        swap.AppendLog(EntryNow(SwapLog::Problem, Translated(role + " %1 " + name + " failed, try count: %2").arg(code, tries)));
        swap.AppendLog(EntryNow(SwapLog::Problem, QObject::tr("Swap failed")));
        swap.error_state = true;
    } else {
        const QString text = Translated(role + " %1 " + name + " took too long, retrying " + name + ", try count: %2");
        swap.AppendLog(EntryNow(SwapLog::Problem, text.arg(code, tries)));
    }
    tx.clear();
    conf = 0;
    return false;
}

bool Verify(Swap& swap, SwapStep step, const config::BlockchainSettings& settings, std::int64_t count, bool correct)
{
    const StepSide side(swap, step, false);
    const char* doing = WordsOf(step).doing;
    StepProgress& progress = ProgressOf(side.State(), step);
    if (!correct) {
        const QString text = Translated(PeerRoleName(swap) + " did the wrong " + doing + " of %1");
        swap.AppendLog(EntryNow(SwapLog::Problem, text.arg(side.Unit().code)));
        swap.error_state = true;
        // The hash was the peer's word, and the chain showed otherwise: it is not looked at
        // again, and the step's place is free for the transaction the chain shows.
        progress.tx.clear();
        return false;
    }
    if (count < side.Minimum(settings))
        return false;
    // The count is this party's own lookup: the peer's step counts as done from here on.
    progress.tx_conf = static_cast<std::int32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
    progress.tx_conf_time = common::Clock::NowSecs();
    progress.verified = true;
    const QString text = Translated(RoleName(swap) + " verified " + PeerRoleName(swap).toLower() + " " + doing + " of %1");
    swap.AppendLog(EntryNow(SwapLog::Progress, text.arg(side.Unit().code)));
    return true;
}

} // namespace

void Swap::WithdrawFundVerified()
{
    const StepSide side(*this, SwapStep::Fund, false);
    BlockchainState& state = side.State();
    if (!state.fund.verified)
        return;
    state.fund.verified = false;
    state.fund.tx_conf = 0;
    state.fund.tx_conf_time = 0;
    // Nothing is to be redeemed until the funding is back.
    if (this->state == State::ReadyForRedeem || this->state == State::Redeeming)
        this->state = State::FundSucceed;
    const QString text = Translated(PeerRoleName(*this) + " funding of %1 is no longer on the chain, waiting for it again");
    AppendLog(EntryNow(SwapLog::Problem, text.arg(side.Unit().code)));
}

void Swap::GiveUpRedeem()
{
    const StepSide side(*this, SwapStep::Redeem, true);
    BlockchainState& state = side.State();
    if (state.redeem.tx.empty())
        return;
    const std::string name = side.Name();
    if (GetLastTxInfo(name, "redeem")) {
        RemoveLastTxInfo(name, "redeem");
        transaction_data[name]["redeem"]["tx_rm"].back()["given_up"] = true;
    }
    const QString text = Translated(RoleName(*this) + " %1 redeem given up, tx hash: %2");
    AppendLog(EntryNow(SwapLog::Problem, text.arg(side.Unit().code, QString::fromStdString(state.redeem.tx)),
        SwapLog::MetaData { { { "tx hash", state.redeem.tx } } }));
    state.redeem.tx.clear();
    state.redeem.tx_conf = 0;
    WithdrawFundVerified();
}

void Swap::LoseFunding()
{
    const StepSide side(*this, SwapStep::Fund, true);
    BlockchainState& state = side.State();
    if (state.fund.tx.empty())
        return;
    const QString text = Translated(RoleName(*this) + " %1 funding is no longer on the chain, tx hash: %2");
    AppendLog(EntryNow(SwapLog::Problem, text.arg(side.Unit().code, QString::fromStdString(state.fund.tx)),
        SwapLog::MetaData { { { "tx hash", state.fund.tx } } }));
    state.fund.tx.clear();
    state.fund.tx_conf = 0;
    state.fund.tx_conf_time = 0;
    error_state = true;
}

void Swap::SetDeployed(const std::string& txHash) { Broadcast(*this, SwapStep::Deploy, txHash); }
void Swap::SetFunded(const std::string& txHash) { Broadcast(*this, SwapStep::Fund, txHash); }
void Swap::SetRedeemed(const std::string& txHash) { Broadcast(*this, SwapStep::Redeem, txHash); }
void Swap::SetRefunded(const std::string& txHash) { Broadcast(*this, SwapStep::Refund, txHash); }

bool Swap::SetDeployConfirmed(const config::BlockchainSettings& settings, std::int64_t count, const TransactionKnownCheck& stillKnown)
{
    return Confirm(*this, SwapStep::Deploy, settings, count, stillKnown);
}

bool Swap::SetFundConfirmed(const config::BlockchainSettings& settings, std::int64_t count, const TransactionKnownCheck& stillKnown)
{
    return Confirm(*this, SwapStep::Fund, settings, count, stillKnown);
}

bool Swap::SetRedeemConfirmed(const config::BlockchainSettings& settings, std::int64_t count, const TransactionKnownCheck& stillKnown)
{
    return Confirm(*this, SwapStep::Redeem, settings, count, stillKnown);
}

bool Swap::SetRefundConfirmed(const config::BlockchainSettings& settings, std::int64_t count, const TransactionKnownCheck& stillKnown)
{
    return Confirm(*this, SwapStep::Refund, settings, count, stillKnown);
}

bool Swap::SetDeployVerified(const config::BlockchainSettings& settings, std::int64_t count, bool correct)
{
    return Verify(*this, SwapStep::Deploy, settings, count, correct);
}

bool Swap::SetFundVerified(const config::BlockchainSettings& settings, std::int64_t count, bool correct)
{
    return Verify(*this, SwapStep::Fund, settings, count, correct);
}

bool Swap::SetRedeemVerified(const config::BlockchainSettings& settings, std::int64_t count, bool correct)
{
    return Verify(*this, SwapStep::Redeem, settings, count, correct);
}

bool Swap::SetRefundVerified(const config::BlockchainSettings& settings, std::int64_t count, bool correct)
{
    return Verify(*this, SwapStep::Refund, settings, count, correct);
}

void Swap::OpenMakersRedeem()
{
    if (role == Role::Maker && !IsFinishedState() && state != State::Redeeming && state != State::RedeemSucceed)
        state = State::ReadyForRedeem;
}

} // namespace kalvren::peertopeer
