#include "swapprocessor/SwapStepDriver.h"

#include "swapprocessor/StepSides.h"

#include "common/Clock.h"
#include "common/Log.h"

#include <QObject>

#include <algorithm>
#include <limits>

namespace kalvren::swapprocessor {

namespace {

using peertopeer::BlockchainState;
using peertopeer::Swap;
using State = Swap::State;

constexpr auto kSwapErrorPathLog = kalvren::log::Swaps;

bool Set(const std::string& tx)
{
    return !tx.empty();
}

bool Confirmed(const std::string& tx, std::int32_t conf)
{
    return !tx.empty() && conf >= 1;
}

bool Funded(const BlockchainState& own)
{
    return Confirmed(own.deploy.tx, own.deploy.tx_conf) && Confirmed(own.fund.tx, own.fund.tx_conf);
}

// The state a step's block shows after its step ran, from the step's base state (deploy 3,
// fund 7, redeem 11, refund 15): in progress, failed or succeeded.
State StateFrom(const std::string& tx, std::int32_t conf, State base)
{
    const int offset = tx.empty() ? 1 : (conf >= 1 ? 2 : 0);
    return static_cast<State>(static_cast<int>(base) + offset);
}

} // namespace

SwapStepDriver::RecordedFunding SwapStepDriver::RecoverFunding(Swap& swap, const Pass& pass)
{
    const SwapSide side = *OwnSide(swap);
    ChainWorker* worker = WorkerOf(peertopeer::GetChainKind(UnitOf(swap, side)));
    if (worker == nullptr)
        return RecordedFunding::None;
    const ChainStepCall call { swap, side, pass.allow_send, pass.report, pass.scan_now };
    RecordedFunding found = RecordedFunding::None;
    std::vector<nlohmann::json> recorded = swap.GetTxInfos(SideName(side), "fund");
    const std::vector<nlohmann::json> removed = swap.GetRemovedTxInfos(SideName(side), "fund");
    recorded.insert(recorded.end(), removed.begin(), removed.end());
    for (const nlohmann::json& info : recorded) {
        const auto hash = info.find("hash");
        if (hash == info.end() || !hash->is_string() || hash->get_ref<const std::string&>().empty())
            continue;
        const std::string& tx = hash->get_ref<const std::string&>();
        std::optional<std::int64_t> count;
        try {
            // A funding the chain does not know yet is sent again: its broadcast's answer may
            // have been lost on the way while the funding itself reaches the chain later.
            count = worker->ResendFunding(call, info);
        } catch (const std::exception& error) {
            // Unknown is never "never mined": the swap waits for an answer.
            KLOG(kSwapErrorPathLog, kalvren::log::warning) << "Swap " << swap.id << ": funding " << tx << " not looked up: " << error.what();
            found = RecordedFunding::Pending;
            continue;
        }
        if (!count)
            continue;
        if (*count < 1) {
            found = RecordedFunding::Pending;
            continue;
        }
        BlockchainState& own = StateOf(swap, side);
        own.fund.tx = tx;
        own.fund.tx_conf = static_cast<std::int32_t>(std::min<std::int64_t>(*count, std::numeric_limits<std::int32_t>::max()));
        own.fund.tx_conf_time = common::Clock::NowSecs();
        swap.AppendLog(peertopeer::SwapLog(peertopeer::SwapLog::Note,
            QObject::tr("A given-up funding was confirmed after all, tx hash: %1").arg(QString::fromStdString(tx)),
            {}, common::Clock::Now()));
        KLOG(kSwapErrorPathLog, kalvren::log::warning) << "Swap " << swap.id << ": funding " << tx << " confirmed after it was given up";
        return RecordedFunding::Recovered;
    }
    return found;
}

void SwapStepDriver::LearnWhatThePeerDid(Swap& swap, const Pass& pass)
{
    const BlockchainState& own = StateOf(swap, *OwnSide(swap));
    // The scan first: a redeem it finds replaces a hash the peer only named, and is checked
    // right after.
    if (swap.role == Swap::Role::Maker && swap.communication.secret_plain.empty() && !own.redeem.verified)
        RunStep(ChainStep::RedeemScan, swap, pass);
    if (Set(own.redeem.tx) && !own.redeem.verified)
        RunStep(ChainStep::RedeemVerify, swap, pass);
}

void SwapStepDriver::ProcessSwapError(bool allowSend, Swap& swap, const SwapDataReport& report)
{
    if (!swap.error_state)
        return;
    const std::optional<SwapSide> ownSide = OwnSide(swap);
    if (!ownSide) {
        swap.SetFinishedState();
        return;
    }
    // The scan runs at every pass here: the peer may redeem our HTLC at any moment.
    const Pass pass { allowSend, report, true };
    ClaimVerifiedFunding(swap, pass);
    BlockchainState& own = StateOf(swap, *ownSide);
    BlockchainState& other = StateOf(swap, Opposite(*ownSide));

    if (!Funded(own) && own.fund.tx.empty() && Confirmed(own.deploy.tx, own.deploy.tx_conf)) {
        // A funding given up after its tries may still have reached the chain.
        switch (RecoverFunding(swap, pass)) {
        case RecordedFunding::Pending: return;
        case RecordedFunding::Recovered:
        case RecordedFunding::None: break;
        }
    }

    if (!Funded(own)) {
        if (Confirmed(own.deploy.tx, own.deploy.tx_conf) && Set(own.fund.tx)) {
            RunStep(ChainStep::FundConfirm, swap, pass);
            swap.state = StateFrom(own.fund.tx, own.fund.tx_conf, State::Funding);
        } else if (Set(own.deploy.tx) && !Confirmed(own.deploy.tx, own.deploy.tx_conf)) {
            RunStep(ChainStep::DeployConfirm, swap, pass);
            swap.state = StateFrom(own.deploy.tx, own.deploy.tx_conf, State::Deploying);
        } else {
            swap.SetFinishedState();
        }
        return;
    }

    // Our funds are locked. Only our own chain lookups say what became of them: the peer's
    // reported redeem is checked, and without the secret our HTLC is scanned for that redeem.
    if (!Confirmed(own.refund.tx, own.refund.tx_conf))
        LearnWhatThePeerDid(swap, pass);

    if (Set(other.redeem.tx)) {
        if (Confirmed(other.redeem.tx, other.redeem.tx_conf)) {
            swap.SetFinishedState();
        } else {
            RunStep(ChainStep::RedeemConfirm, swap, pass);
            swap.state = StateFrom(other.redeem.tx, other.redeem.tx_conf, State::Redeeming);
        }
        return;
    }
    // A maker that holds the secret learned it from the chain: it is public, whatever became of
    // the transaction that showed it.
    const bool secretPublic
        = own.redeem.verified || (swap.role == Swap::Role::Maker && !swap.communication.secret_plain.empty());
    // A taker whose redeem of beta was noted once (then refused, dropped or given up) may have
    // shown the secret: the maker may take alpha with it, so beta is redeemed again while it
    // still pays, before alpha's refund is waited for.
    const bool secretMayBeOut = swap.SecretMayBePublic() && !other.fund.tx.empty()
        && common::Clock::NowSecs() < ExpiryOf(swap, Opposite(*ownSide));
    if (secretPublic || secretMayBeOut) {
        // The peer took our HTLC and the secret is public: the peer's HTLC is ours to redeem
        // once we verified it ourselves. Nothing is left to do only when it never named one.
        if (other.fund.tx.empty()) {
            swap.SetFinishedState();
            return;
        }
        if (!other.fund.verified)
            RunStep(ChainStep::FundVerify, swap, pass);
        if (other.fund.verified) {
            RunStep(ChainStep::Redeem, swap, pass);
            // A funding found gone right before the redeem was withdrawn: nothing was sent.
            if (other.fund.verified)
                swap.state = State::Redeeming;
        }
        return;
    }
    if (Set(own.refund.tx)) {
        if (Confirmed(own.refund.tx, own.refund.tx_conf)) {
            swap.SetFinishedState();
        } else {
            RunStep(ChainStep::RefundConfirm, swap, pass);
            swap.state = StateFrom(own.refund.tx, own.refund.tx_conf, State::Refunding);
        }
        return;
    }
    if (common::Clock::NowSecs() - Swap::kRefundDelaySecs > ExpiryOf(swap, *ownSide)) {
        RunStep(ChainStep::Refund, swap, pass);
        swap.state = State::Refunding;
    } else {
        swap.state = State::ReadyForRefund;
    }
}

} // namespace kalvren::swapprocessor
