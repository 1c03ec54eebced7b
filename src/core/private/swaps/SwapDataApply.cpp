#include "swaps/Swap.h"

#include "common/Log.h"
#include "swaps/PeerTextForms.h"
#include "swaps/SwapEntries.h"
#include "swaps/SwapStep.h"

#include <QObject>

namespace kalvren::peertopeer {
namespace {

using protocol::SwapDataActionType;

bool IsUnset(const std::string& tx)
{
    return tx.empty() || tx == "null";
}

// One side of the receiver's swap seen by ownership: on its own side this party deploys,
// funds and refunds, and the peer redeems; on the peer's side the other way round.
struct SideView {
    const char* name;
    BlockchainState& own;
    const BlockchainState& peer;
    const core::api::CurrencyUnit& unit;
    bool ownSide;

    bool IsOwnStep(SwapStep step) const { return (step == SwapStep::Redeem) != ownSide; }
};

// ---- Checks before anything is applied ----

bool IsTime(std::int64_t secs)
{
    return secs == 0 || peerforms::IsLockTime(secs);
}

const char* StateFault(const BlockchainState& peer, const BlockchainState& own, ChainKind kind)
{
    for (const SwapStep step : kSwapSteps) {
        const StepProgress& named = ProgressOf(peer, step);
        if (!peerforms::IsTransactionHashOrUnset(kind, named.tx))
            return "transaction hash not of its chain's form";
        if (!IsTime(named.tx_time) || !IsTime(named.tx_conf_time) || named.tx_conf < 0 || named.tx_try_count < 0)
            return "time or count out of range";
    }
    if (peer.htlc_location.index() != own.htlc_location.index())
        return "HTLC location of the other chain kind";
    const auto address = [kind](const std::string& text) {
        return IsUnset(text) || peerforms::IsWalletAddress(kind == ChainKind::BitcoinLike ? kind : ChainKind::EtherLike, text);
    };
    if (const auto* btc = std::get_if<BlockchainState::BtcLikeHtlcLocation>(&peer.htlc_location)) {
        if (!peerforms::IsTransactionHashOrUnset(kind, btc->txid) || !address(btc->htlc_address)
            || (btc->vout && (*btc->vout < 0 || *btc->vout > 0xFFFFFFFFll)))
            return "HTLC location not of its chain's form";
    } else {
        const auto& eth = std::get<BlockchainState::EthLikeHtlcLocation>(peer.htlc_location);
        if (!peerforms::IsTransactionHashOrUnset(kind, eth.deploy_txid.value_or(""))
            || !peerforms::IsTransactionHashOrUnset(kind, eth.fund_txid) || !address(eth.htlc_address))
            return "HTLC location not of its chain's form";
    }
    return nullptr;
}

const char* ReportFault(const Swap& swap, SwapDataActionType action, const Swap& peer)
{
    if (!protocol::SwapDataActionType_IsValid(action))
        return "unknown action";
    if (peer.id != swap.id)
        return "report of another swap";
    if (const char* fault
        = StateFault(peer.alpha_blockchain_state, swap.alpha_blockchain_state, GetChainKind(swap.trading_pair.first)))
        return fault;
    return StateFault(peer.beta_blockchain_state, swap.beta_blockchain_state, GetChainKind(swap.trading_pair.second));
}

// ---- Merge by ownership ----

// Whether this party's own lookups have settled the peer's step: verified it, or found it on
// the chain with confirmations (a scan does). The peer's deploy is judged with its funding.
bool SettledHere(const BlockchainState& own, SwapStep step)
{
    const StepProgress& judged = ProgressOf(own, step == SwapStep::Deploy ? SwapStep::Fund : step);
    return judged.verified || judged.tx_conf > 0;
}

void MergeStep(const Swap& swap, const SideView& side, SwapStep step)
{
    const char* name = WordsOf(step).name;
    StepProgress& own = ProgressOf(side.own, step);
    const StepProgress& peer = ProgressOf(side.peer, step);
    if (side.IsOwnStep(step)) {
        // This party's own transaction: the peer only acknowledges it.
        if (!IsUnset(peer.tx) && peer.tx != own.tx) {
            KLOG(log::Swaps, log::warning) << "swap " << swap.id << ": peer names another " << side.name << " "
                                           << name << " transaction than ours: " << peer.tx;
        }
        own.verified = own.verified || peer.verified;
        return;
    }
    // The peer's own transaction: its hash tells this party where to look. Whether it was
    // mined, how deep, and whether it does what the terms ask is this party's chain lookups'
    // to say, so the peer's counts, times and verified flags are never taken. Until those
    // lookups settled the step, a later report may name another transaction: a made-up hash
    // must not keep the real one from being looked at.
    if (step == SwapStep::Fund && peer.verified && !own.verified) {
        KLOG(log::Swaps, log::warning) << "swap " << swap.id << ": peer claims its " << side.name
                                       << " funding verified; it is checked here";
    }
    std::string& looked = own.tx;
    const std::string& named = peer.tx;
    if (IsUnset(named) || named == looked)
        return;
    if (!IsUnset(looked)) {
        if (SettledHere(side.own, step))
            return;
        KLOG(log::Swaps, log::warning) << "swap " << swap.id << ": peer now names " << named << " as its " << side.name
                                       << " " << name << " transaction instead of " << looked;
    }
    looked = named;
}

// The peer's HTLC location is never taken: the funding check reads it from the chain.
void Merge(const Swap& swap, const SideView& side)
{
    for (const SwapStep step : kSwapSteps)
        MergeStep(swap, side, step);
}

// A redeem and a refund of one HTLC exclude each other, and the one the peer reports is
// always the peer's, the other this party's own. The peer's word never empties our own record:
// a false report would make us forget a refund or redeem we broadcast, which only the chain
// can settle (our confirmation step asks it).
void NoteConflict(const Swap& swap, const SideView& side, SwapStep reported)
{
    const SwapStep other = reported == SwapStep::Redeem ? SwapStep::Refund : SwapStep::Redeem;
    const std::string& ours = ProgressOf(side.own, other).tx;
    if (ours.empty())
        return;
    KLOG(log::Swaps, log::warning) << "swap " << swap.id << ": peer reports a " << WordsOf(reported).name << " of the "
                                   << side.name << " HTLC while our " << WordsOf(other).name << " " << ours
                                   << " is recorded; the chain decides";
}

// ---- What the peer did, in the step log ----

struct ActionMeaning {
    SwapStep step;
    bool exec; // the peer did the step; otherwise it verified this party's step
};

std::optional<ActionMeaning> MeaningOf(SwapDataActionType action)
{
    switch (action) {
    case protocol::deploy_exec_action: return ActionMeaning { SwapStep::Deploy, true };
    case protocol::deploy_verify_action: return ActionMeaning { SwapStep::Deploy, false };
    case protocol::fund_exec_action: return ActionMeaning { SwapStep::Fund, true };
    case protocol::fund_verify_action: return ActionMeaning { SwapStep::Fund, false };
    case protocol::redeem_exec_action: return ActionMeaning { SwapStep::Redeem, true };
    case protocol::redeem_verify_action: return ActionMeaning { SwapStep::Redeem, false };
    case protocol::refund_exec_action: return ActionMeaning { SwapStep::Refund, true };
    case protocol::refund_verify_action: return ActionMeaning { SwapStep::Refund, false };
    default: return std::nullopt;
    }
}

void LogPeerStep(Swap& swap, ActionMeaning meaning, bool success, SideView& ownSide, SideView& peerSide)
{
    // The HTLC the step touched: the peer deploys, funds and refunds its own and redeems this
    // party's; its verifications concern this party's steps, the other way round.
    SideView& side = (meaning.step == SwapStep::Redeem) == meaning.exec ? ownSide : peerSide;
    const QString peer = PeerRoleName(swap);
    const QString self = RoleName(swap).toLower();
    const SwapStepWords& words = WordsOf(meaning.step);
    const QString code = side.unit.code;

    if (meaning.exec && success && (meaning.step == SwapStep::Redeem || meaning.step == SwapStep::Refund))
        NoteConflict(swap, side, meaning.step);

    QString text;
    SwapLog::MetaData details;
    if (!meaning.exec) {
        text = Translated(peer + (success ? " verified " : " failed verifying ") + self + " " + words.noun + " of %1")
                   .arg(code);
    } else if (!success) {
        text = Translated(peer + " failed " + words.doing + " his %1").arg(code);
    } else {
        const std::string& tx = ProgressOf(side.own, meaning.step).tx;
        text = Translated(peer + " " + words.done + " his %1, tx hash: %2").arg(code, QString::fromStdString(tx));
        details.data.emplace_back("tx hash", tx);
    }
    swap.AppendLog(EntryNow(success ? SwapLog::Progress : SwapLog::Problem, text, details));
}

} // namespace

Swap::SwapDataOutcome Swap::SwapDataReceived(SwapDataActionType action, bool success, const Swap& peer)
{
    if (const char* fault = ReportFault(*this, action, peer)) {
        KLOG(log::Swaps, log::warning) << "swap " << id << ": swap data refused: " << fault;
        return SwapDataOutcome::Refused;
    }
    const bool taker = role == Role::Taker;
    SideView alpha { "alpha", alpha_blockchain_state, peer.alpha_blockchain_state, trading_pair.first, taker };
    SideView beta { "beta", beta_blockchain_state, peer.beta_blockchain_state, trading_pair.second, !taker };
    // Every report names transactions to look at, a repeat too: a lie sent first under an
    // action must not keep the true report under that action from naming the real ones.
    Merge(*this, alpha);
    Merge(*this, beta);

    const auto roleKey = static_cast<std::int32_t>(role);
    if (const auto done = processed_actions.find(roleKey); done != processed_actions.end() && done->second.count(action))
        return SwapDataOutcome::Repeated;
    processed_actions[roleKey].insert(action);

    if (IsFinishedState())
        return SwapDataOutcome::Applied;
    if (!success)
        error_state = true;

    SideView& ownSide = taker ? alpha : beta;
    SideView& peerSide = taker ? beta : alpha;
    if (action == protocol::timelock_verify_action) {
        const QString text = PeerRoleName(*this) + (success ? " verified timelocks" : " failed verifying timelocks");
        AppendLog(EntryNow(success ? SwapLog::Progress : SwapLog::Problem, Translated(text)));
    } else if (action == protocol::allow_redeem_action) {
        SetAllowRedeemPermission(peerSide.name, success);
    } else if (const auto meaning = MeaningOf(action)) {
        LogPeerStep(*this, *meaning, success, ownSide, peerSide);
    }
    return SwapDataOutcome::Applied;
}

} // namespace kalvren::peertopeer
