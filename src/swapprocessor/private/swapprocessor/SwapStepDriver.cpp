#include "swapprocessor/SwapStepDriver.h"

#include "swapprocessor/Guarded.h"
#include "swapprocessor/StepSides.h"

#include "common/Clock.h"
#include "common/Log.h"
#include "utils/Utils.h"

#include <QObject>

#include <bitset>
#include <iterator>
#include <string>
#include <variant>

namespace kalvren::swapprocessor {

namespace {

using peertopeer::ChainKind;
using peertopeer::Swap;

// Which side a step works on.
enum class Target { Own, Other, None };

// What a step does on a side of one chain kind.
enum class Work { Nothing, Marker, BitcoinWorker, EtherWorker, Erc20Worker };

struct StepRow {
    ChainStep step;
    bool (Swap::*gate)() const;
    Target target;
    // Set before a worker runs.
    std::optional<Swap::State> starts;
    Work bitcoinLike;
    Work etherLike;
    Work erc20Like;
};

using State = Swap::State;

// The normal path in its order. A token HTLC is redeemed, scanned, verified and refunded like an
// Ether HTLC; Bitcoin and Ether have no deploy transaction and get the marker instead.
// clang-format off
constexpr StepRow kSteps[] = {
    { ChainStep::Deploy,         &Swap::CanBeDeployed,     Target::Own,   State::Deploying,
        Work::Marker,         Work::Marker,       Work::Erc20Worker },
    { ChainStep::DeployConfirm,  &Swap::CanConfirmDeploy,  Target::Own,   std::nullopt,
        Work::Nothing,        Work::Nothing,      Work::Erc20Worker },
    { ChainStep::DeployVerify,   &Swap::CanVerifyDeploy,   Target::None,  std::nullopt,
        Work::Nothing,        Work::Nothing,      Work::Nothing },
    { ChainStep::Fund,           &Swap::CanBeFunded,       Target::Own,   State::Funding,
        Work::BitcoinWorker,  Work::EtherWorker,  Work::Erc20Worker },
    { ChainStep::FundConfirm,    &Swap::CanConfirmFund,    Target::Own,   std::nullopt,
        Work::BitcoinWorker,  Work::EtherWorker,  Work::Erc20Worker },
    { ChainStep::FundVerify,     &Swap::CanVerifyFund,     Target::Other, std::nullopt,
        Work::BitcoinWorker,  Work::EtherWorker,  Work::Erc20Worker },
    { ChainStep::Redeem,         &Swap::CanBeRedeemed,     Target::Other, State::Redeeming,
        Work::BitcoinWorker,  Work::EtherWorker,  Work::EtherWorker },
    { ChainStep::RedeemConfirm,  &Swap::CanConfirmRedeem,  Target::Other, std::nullopt,
        Work::BitcoinWorker,  Work::EtherWorker,  Work::EtherWorker },
    { ChainStep::RedeemScan,     &Swap::CanScanRedeem,     Target::Own,   std::nullopt,
        Work::BitcoinWorker,  Work::EtherWorker,  Work::EtherWorker },
    { ChainStep::RedeemVerify,   &Swap::CanVerifyRedeem,   Target::Own,   std::nullopt,
        Work::BitcoinWorker,  Work::EtherWorker,  Work::EtherWorker },
    { ChainStep::Refund,         &Swap::CanBeRefunded,     Target::Own,   State::Refunding,
        Work::BitcoinWorker,  Work::EtherWorker,  Work::EtherWorker },
    { ChainStep::RefundConfirm,  &Swap::CanConfirmRefund,  Target::Own,   std::nullopt,
        Work::BitcoinWorker,  Work::EtherWorker,  Work::EtherWorker },
    { ChainStep::RefundVerify,   &Swap::CanVerifyRefund,   Target::None,  std::nullopt,
        Work::Nothing,        Work::Nothing,      Work::Nothing },
};
// clang-format on

static_assert(std::size(kSteps) == static_cast<std::size_t>(ChainStep::RefundVerify) + 1);

const StepRow& RowOf(ChainStep step)
{
    return kSteps[static_cast<int>(step)];
}

Work WorkOn(const StepRow& row, ChainKind kind)
{
    switch (kind) {
    case ChainKind::BitcoinLike: return row.bitcoinLike;
    case ChainKind::EtherLike: return row.etherLike;
    case ChainKind::Erc20Like: return row.erc20Like;
    case ChainKind::None: break;
    }
    return Work::Nothing;
}

std::optional<SwapSide> SideOf(const Swap& swap, Target target)
{
    const std::optional<SwapSide> own = OwnSide(swap);
    if (!own || target == Target::None)
        return std::nullopt;
    return target == Target::Own ? *own : Opposite(*own);
}

// The own side counts as deployed and confirmed without a transaction.
void WriteDeployMarker(Swap& swap, SwapSide side)
{
    peertopeer::BlockchainState& state = StateOf(swap, side);
    state.deploy.tx = "null";
    state.deploy.tx_conf = 1;
    state.deploy.verified = true;
    swap.state = State::DeploySucceed;
}

void FailTimelock(Swap& swap, const QString& text, const SwapDataReport& report)
{
    swap.AppendLog(peertopeer::SwapLog(peertopeer::SwapLog::Problem, text, {}, common::Clock::Now()));
    swap.error_state = true;
    report(peertopeer::protocol::timelock_verify_action, false, false);
}

QString TimelockTooShort(const char* text)
{
    return QObject::tr(text).arg(SwapStepDriver::kMinimumTimelockSecs);
}

// What of a side is missing at the first expiry: "deploying" or "funding", or nothing. This
// party's own side counts its own transactions; the peer's side counts only a funding this
// party verified on its chain, whatever the peer named.
const char* MissingStep(const peertopeer::BlockchainState& side, bool own)
{
    if (own ? !side.deploy.tx.empty() && !side.fund.tx.empty() : side.fund.verified)
        return nullptr;
    return side.deploy.tx.empty() ? "deploying" : "funding";
}

// A redeem publishes the secret. It is made only for the peer's HTLC this party verified on its
// chain; the taker, whose secret it is, makes it only while more than the redeem margin is left
// before that HTLC expires, unless the secret may be public already (its own redeem noted once,
// or the peer's redeem of our HTLC seen on our chain).
bool RedeemAllowed(const Swap& swap, SwapSide side)
{
    const peertopeer::BlockchainState& theirs = side == SwapSide::Alpha ? swap.alpha_blockchain_state : swap.beta_blockchain_state;
    if (!theirs.fund.verified || theirs.fund.tx.empty())
        return false;
    if (swap.role != Swap::Role::Taker || swap.SecretMayBePublic())
        return true;
    return common::Clock::NowSecs() + Swap::kTakerRedeemMarginSecs < ExpiryOf(swap, side);
}

// A funding locks coins for a swap that completes only by the taker's redeem of beta, which the
// taker makes only while more than the redeem margin is left before beta expires (and before
// alpha expires). A funding made after that could only ever be refunded.
bool FundingInTime(const Swap& swap)
{
    const std::int64_t now = common::Clock::NowSecs();
    return now < swap.communication.alpha_expiry && now + Swap::kTakerRedeemMarginSecs < swap.communication.beta_expiry;
}

// No funding is made for a swap that can no longer complete: it fails, and its error path
// sends again a funding that was noted before (one whose broadcast answer was lost may still
// be mined) and refunds it, or closes the swap.
void FailLateFunding(Swap& swap, SwapSide side, const SwapDataReport& report)
{
    const QString text = QObject::tr("%1 %2 funding not sent: too close to the expiry for the swap to complete")
                             .arg(swap.role == Swap::Role::Taker ? QStringLiteral("Taker") : QStringLiteral("Maker"),
                                 UnitOf(swap, side).code);
    swap.AppendLog(peertopeer::SwapLog(peertopeer::SwapLog::Problem, text, {}, common::Clock::Now()));
    swap.error_state = true;
    swap.state = State::FundFailed;
    report(peertopeer::protocol::fund_exec_action, false, false);
}

const char* SideText(SwapSide side)
{
    return side == SwapSide::Alpha ? "alpha" : "beta";
}

// What names the peer's verified funding of a side on its chain: the currency with the HTLC
// output (Bitcoin-like) or the contract (Ether-like), in lower case; empty while it names none.
std::string FundingKey(const Swap& swap, SwapSide side)
{
    const peertopeer::BlockchainState& state = side == SwapSide::Alpha ? swap.alpha_blockchain_state : swap.beta_blockchain_state;
    std::string place;
    if (const auto* output = std::get_if<peertopeer::BlockchainState::BtcLikeHtlcLocation>(&state.htlc_location)) {
        if (!output->txid.empty())
            place = output->txid + ":" + (output->vout ? std::to_string(*output->vout) : std::string());
    } else if (const auto* contract = std::get_if<peertopeer::BlockchainState::EthLikeHtlcLocation>(&state.htlc_location)) {
        place = contract->htlc_address;
    }
    if (place.empty())
        return {};
    return utils::StdStringToLower(UnitOf(swap, side).code.toStdString() + "/" + place);
}

} // namespace

SwapStepDriver::SwapStepDriver(ChainWorkers workers)
    : m_workers(workers)
{
}

ChainWorker* SwapStepDriver::WorkerOf(ChainKind kind) const
{
    switch (kind) {
    case ChainKind::BitcoinLike: return m_workers.bitcoin_like;
    case ChainKind::EtherLike: return m_workers.ether_like;
    case ChainKind::Erc20Like: return m_workers.erc20_like;
    case ChainKind::None: break;
    }
    return nullptr;
}

void SwapStepDriver::RunStep(ChainStep step, Swap& swap, const Pass& pass)
{
    const StepRow& row = RowOf(step);
    const std::optional<SwapSide> side = SideOf(swap, row.target);
    if (!side)
        return;
    const Work work = WorkOn(row, peertopeer::GetChainKind(UnitOf(swap, *side)));
    ChainWorker* worker = nullptr;
    switch (work) {
    case Work::Nothing: return;
    case Work::Marker: WriteDeployMarker(swap, *side); return;
    case Work::BitcoinWorker: worker = m_workers.bitcoin_like; break;
    case Work::EtherWorker: worker = m_workers.ether_like; break;
    case Work::Erc20Worker: worker = m_workers.erc20_like; break;
    }
    if (worker == nullptr)
        return;
    if (step == ChainStep::Redeem && !RedeemAllowed(swap, *side)) {
        KLOG(kalvren::log::Swaps, kalvren::log::warning)
            << "Swap " << swap.id << ": no redeem of " << SideText(*side) << " yet, its HTLC is not verified or too close to expiry";
        return;
    }
    if (step == ChainStep::Fund && !FundingInTime(swap)) {
        KLOG(kalvren::log::Swaps, kalvren::log::warning)
            << "Swap " << swap.id << ": no funding of " << SideText(*side) << ", too close to expiry for the swap to complete";
        FailLateFunding(swap, *side, pass.report);
        return;
    }
    const ChainStepCall call { swap, *side, pass.allow_send, pass.report, pass.scan_now };
    if (step == ChainStep::Redeem && !PeerFundingHolds(call))
        return;
    if (row.starts)
        swap.state = *row.starts;
    // A step that fails is tried again at the next pass; the steps after it, the refund above
    // all, still run in this one.
    const std::string what = "Swap " + swap.id + ": " + ChainStepName(step) + " on " + SideText(*side);
    InvokeGuarded(what.c_str(), [&] { worker->Run(row.step, call); });
    if (step == ChainStep::FundVerify)
        ClaimFunding(call);
}

bool SwapStepDriver::PeerFundingHolds(const ChainStepCall& call)
{
    ChainWorker* checker = WorkerOf(peertopeer::GetChainKind(UnitOf(call.swap, call.side)));
    if (checker == nullptr)
        return false;
    std::optional<bool> holds;
    const std::string what = "Swap " + call.swap.id + ": funding check of " + SideText(call.side);
    InvokeGuarded(what.c_str(), [&] { holds = checker->PeerFundingHolds(call); });
    // A check without an answer sends nothing either; it is asked again at the next pass.
    if (holds == false) {
        KLOG(kalvren::log::Swaps, kalvren::log::warning)
            << "Swap " << call.swap.id << ": the verified funding of " << SideText(call.side) << " is gone, no redeem";
        call.swap.WithdrawFundVerified();
    }
    return holds == true;
}

void SwapStepDriver::ClaimFunding(const ChainStepCall& call)
{
    Swap& swap = call.swap;
    peertopeer::BlockchainState& state = StateOf(swap, call.side);
    const std::string key = state.fund.verified ? FundingKey(swap, call.side) : std::string();
    if (key.empty())
        return;
    std::string claimant;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto [claim, first] = m_fundings.emplace(key, swap.id);
        if (first || claim->second == swap.id)
            return;
        claimant = claim->second;
    }
    // The same coins cannot pay two swaps: for this one the funding is a wrong one.
    KLOG(kalvren::log::Swaps, kalvren::log::warning)
        << "Swap " << swap.id << ": the funding of " << SideText(call.side) << " verified swap " << claimant << " already";
    state.fund.verified = false;
    state.fund.tx_conf = 0;
    state.fund.tx.clear();
    const QString text = QObject::tr("%1 funding of %2 verified another swap already")
                             .arg(swap.role == Swap::Role::Taker ? QStringLiteral("Maker") : QStringLiteral("Taker"),
                                 UnitOf(swap, call.side).code);
    swap.AppendLog(peertopeer::SwapLog(peertopeer::SwapLog::Problem, text, {}, common::Clock::Now()));
    swap.error_state = true;
    call.report(peertopeer::protocol::fund_verify_action, false, false);
}

void SwapStepDriver::ClaimVerifiedFunding(Swap& swap, const Pass& pass)
{
    const std::optional<SwapSide> ownSide = OwnSide(swap);
    if (!ownSide)
        return;
    ClaimFunding(ChainStepCall { swap, Opposite(*ownSide), pass.allow_send, pass.report, pass.scan_now });
}

void SwapStepDriver::ProcessSwapNormal(bool allowSend, Swap& swap, const SwapDataReport& report)
{
    if (swap.error_state)
        return;
    RunOpenSteps(allowSend, swap, report);
    // A gate that opens again later (a withdrawn funding verified anew) has its first scan at once.
    if (swap.error_state || !swap.CanScanRedeem()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_scanning.erase(swap.id);
    }
}

SwapStepDriver::Pass SwapStepDriver::ScanPass(const Swap& swap, const Pass& pass)
{
    const std::optional<SwapSide> ownSide = OwnSide(swap);
    // The peer may have redeemed while nobody looked: the interval spaces this driver's own
    // scans, not the ones before a restart. A scan that could not ask records nothing, so the
    // first look stays due until one of this driver's scans is recorded.
    const std::int64_t recorded = ownSide ? swap.GetLastScanTime(SideName(*ownSide), "redeem") : 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto seen = m_scanning.emplace(swap.id, recorded).first;
    const bool noneOfOurs = seen->second == recorded;
    return Pass { pass.allow_send, pass.report, pass.scan_now || (noneOfOurs && recorded != 0) };
}

void SwapStepDriver::RunOpenSteps(bool allowSend, Swap& swap, const SwapDataReport& report)
{
    ProcessSwapTimelock(swap, report);
    // Near the beta expiry the taker may redeem at any moment and stay silent: a maker without
    // the secret then looks at every pass.
    const bool lastStretch = swap.role == Swap::Role::Maker && swap.communication.secret_plain.empty()
        && common::Clock::NowSecs() >= swap.communication.beta_expiry - Swap::kScanEveryPassSecs;
    const Pass pass { allowSend, report, lastStretch };
    ClaimVerifiedFunding(swap, pass);
    if (swap.error_state)
        return;
    // A step can open the gate of one before it in the table (a verified funding of the peer
    // opens our deploy and funding): the table is gone through again for the steps that have not
    // run, so that they run in this pass and not one pass later. Each step runs at most once per
    // pass. The redeem is left to the next pass: a swap that has just learned the secret is
    // stored ready for redeem first.
    std::bitset<std::size(kSteps)> ran;
    for (bool first = true, ranOne = true; ranOne; first = false) {
        ranOne = false;
        for (std::size_t index = 0; index < std::size(kSteps); ++index) {
            if (swap.error_state)
                return;
            const StepRow& row = kSteps[index];
            if (ran[index] || (!first && row.step == ChainStep::Redeem) || !(swap.*row.gate)())
                continue;
            ran[index] = true;
            ranOne = true;
            RunStep(row.step, swap, row.step == ChainStep::RedeemScan ? ScanPass(swap, pass) : pass);
        }
    }
}

void SwapStepDriver::ProcessSwapTimelock(Swap& swap, const SwapDataReport& report)
{
    if (swap.error_state)
        return;
    const peertopeer::Communication& terms = swap.communication;
    const std::int64_t now = common::Clock::NowSecs();
    const bool expired = now >= terms.alpha_expiry || now >= terms.beta_expiry;
    const bool taker = swap.role == Swap::Role::Taker;
    const char* alphaMissing = MissingStep(swap.alpha_blockchain_state, taker);
    const char* betaMissing = MissingStep(swap.beta_blockchain_state, !taker);
    // The texts about missing steps are not translated.
    const auto notCompleted = [](const char* party, const char* step) {
        return QString("%1 %2 was not completed until closest expiration time").arg(party, step);
    };
    if (terms.alpha_timelock_duration_secs < kMinimumTimelockSecs)
        FailTimelock(swap, TimelockTooShort("Taker timelock is less than allowed limit (%1 secs)"), report);
    else if (expired && alphaMissing != nullptr)
        FailTimelock(swap, notCompleted("Taker", alphaMissing), report);
    else if (terms.beta_timelock_duration_secs < kMinimumTimelockSecs)
        FailTimelock(swap, TimelockTooShort("Maker timelock is less than allowed limit (%1 secs)"), report);
    else if (expired && betaMissing != nullptr)
        FailTimelock(swap, notCompleted("Maker", betaMissing), report);
}

} // namespace kalvren::swapprocessor
