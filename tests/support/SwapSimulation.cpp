#include "support/SwapSimulation.h"

#include "swapprocessor/ClaimPricing.h"
#include "swapprocessor/StepSides.h"

#include "common/Clock.h"
#include "currency/CurrencyCatalogue.h"
#include "swaps/SwapStep.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace kalvren::test {
namespace {

using peertopeer::BlockchainState;
using peertopeer::Swap;
using swapprocessor::ChainStep;
using swapprocessor::ChainStepCall;
using swapprocessor::SwapSide;
namespace protocol = peertopeer::protocol;

constexpr std::int64_t kStart = 1700000000;
// The least time between two scans for the peer's redeem, as the real workers keep it.
constexpr std::int64_t kScanIntervalSecs = 300;
// The secret and its hash (SHA-256 of the 32 bytes).
const char* const kSecret = "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";
const char* const kSecretHash = "afa880ca0c7da502fc32ab284cf70852ef7c5540204e4215c2a1617074ca7905";
// What a claim pays at first (the network's estimate), and what a claim moves to us: its budget
// is half of it.
constexpr std::uint64_t kEstimate = 1000;
constexpr std::uint64_t kClaimValue = 2000000;
// The blocks before an expiry that the clock never leaps over: each is mined and followed by a
// pass, as the real program sees them, so that a claim due then is sent and re-priced to its
// budget in time.
constexpr std::int64_t kLastBlocks = 6;

std::int64_t Now()
{
    return common::Clock::NowSecs();
}

peertopeer::Communication Terms()
{
    peertopeer::Communication terms;
    terms.alpha_expiry = kStart + 21600;
    terms.alpha_utc_time_secs = kStart;
    terms.alpha_timelock_duration_secs = 21600;
    terms.alpha_wallet_refund_identity = "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx";
    terms.alpha_htlc_refund_identity = std::string(40, '1');
    terms.alpha_wallet_redeem_identity = "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7";
    terms.alpha_htlc_redeem_identity = std::string(40, '2');
    terms.beta_expiry = kStart + 10800;
    terms.beta_utc_time_secs = kStart + 30;
    terms.beta_timelock_duration_secs = 10800;
    terms.beta_wallet_refund_identity = "0x" + std::string(40, '3');
    terms.beta_htlc_refund_identity = std::string(40, '3');
    terms.beta_wallet_redeem_identity = "0x" + std::string(40, '4');
    terms.beta_htlc_redeem_identity = std::string(40, '4');
    terms.secret_hash = kSecretHash;
    return terms;
}

} // namespace

// Plays the chain for every step of either side, the way the real workers read and write the
// swap record: a hash the chain does not know makes a check throw, as a lookup of a made-up
// transaction does.
class SwapSimulation::Worker : public swapprocessor::ChainWorker {
public:
    explicit Worker(SwapSimulation& sim)
        : m_sim(sim)
    {
    }

    void Run(ChainStep step, const ChainStepCall& call) override
    {
        if (m_sim.m_failingLookups > 0) {
            --m_sim.m_failingLookups;
            m_sim.m_lookupFailed = true;
            throw std::runtime_error("the chain did not answer");
        }
        switch (step) {
        case ChainStep::Fund: Fund(call); return;
        case ChainStep::FundConfirm: Confirm(call, peertopeer::SwapStep::Fund); return;
        case ChainStep::FundVerify: FundVerify(call); return;
        case ChainStep::Redeem: Redeem(call); return;
        case ChainStep::RedeemConfirm: Confirm(call, peertopeer::SwapStep::Redeem); return;
        case ChainStep::RedeemScan: Scan(call); return;
        case ChainStep::RedeemVerify: RedeemVerify(call); return;
        case ChainStep::Refund: Refund(call); return;
        case ChainStep::RefundConfirm: Confirm(call, peertopeer::SwapStep::Refund); return;
        case ChainStep::Deploy:
        case ChainStep::DeployConfirm:
        case ChainStep::DeployVerify:
        case ChainStep::RefundVerify: return;
        }
    }

    // As the real workers do: a noted funding the chain does not know is broadcast again.
    std::optional<std::int64_t> ResendFunding(const ChainStepCall&, const nlohmann::json& note) override
    {
        if (m_sim.m_failingLookups > 0) {
            --m_sim.m_failingLookups;
            m_sim.m_lookupFailed = true;
            throw std::runtime_error("the chain did not answer");
        }
        const std::string hash = note.at("hash").get<std::string>();
        if (m_sim.Find(hash) == nullptr && !m_sim.Deliver(hash))
            return std::nullopt;
        return m_sim.Find(hash)->confirmations;
    }

    // The peer's funding is on the chain at the funding's depth, and its HTLC unspent or spent
    // by our own redeem.
    bool PeerFundingHolds(const ChainStepCall& call) override
    {
        if (m_sim.m_failingLookups > 0) {
            --m_sim.m_failingLookups;
            m_sim.m_lookupFailed = true;
            throw std::runtime_error("the chain did not answer");
        }
        const Htlc& theirs = m_sim.HtlcOf(call.side);
        const Transaction* funding = m_sim.Find(theirs.funding);
        const std::int32_t minimum = m_sim.m_settings.GetTransactionConfirmations(UnitOf(call.swap, call.side).code, {}).fund;
        if (funding == nullptr || funding->confirmations < minimum)
            return false;
        const Transaction* spend = m_sim.Find(theirs.spend);
        return spend == nullptr || (spend->ours && spend->kind == Kind::Redeem);
    }

private:
    Swap::TransactionKnownCheck Known() const
    {
        return [this](const std::string&, const std::string&, const std::string& hash) {
            return m_sim.Find(hash) != nullptr;
        };
    }

    const Transaction& Lookup(const std::string& hash) const
    {
        const Transaction* found = m_sim.Find(hash);
        if (found == nullptr)
            throw std::runtime_error("transaction not found");
        return *found;
    }

    // A funding noted before is sent again; only one that can never be mined is built anew.
    // Each is noted before its broadcast, whose answer may be lost.
    void Fund(const ChainStepCall& call)
    {
        Htlc& htlc = m_sim.HtlcOf(call.side);
        if (!htlc.funding.empty() && m_sim.Find(htlc.funding) == nullptr && !m_sim.Deliver(htlc.funding))
            htlc.funding.clear();
        if (htlc.funding.empty()) {
            htlc.funding = m_sim.NewHash(call.side);
            call.swap.AppendTxInfo(SideName(call.side), "fund", { { "hash", htlc.funding }, { "raw", "signed" } });
            const Transaction funding { Kind::Fund, call.side, true };
            if (m_sim.m_loseNextAnswer) {
                m_sim.m_loseNextAnswer = false;
                m_sim.m_lost[htlc.funding] = Lost { funding };
                throw std::runtime_error("the broadcast got no answer");
            }
            m_sim.m_chain[htlc.funding] = funding;
        }
        call.swap.SetDeployed(htlc.funding);
        call.swap.SetFunded(htlc.funding);
    }

    void Confirm(const ChainStepCall& call, peertopeer::SwapStep step)
    {
        Swap& swap = call.swap;
        // As the real workers do: a redeem not mined whose funding left is given up.
        if (step == peertopeer::SwapStep::Redeem
            && m_sim.Depth(peertopeer::ProgressOf(StateOf(swap, call.side), step).tx) == 0 && !PeerFundingHolds(call)) {
            swap.GiveUpRedeem();
            return;
        }
        if (step == peertopeer::SwapStep::Redeem || step == peertopeer::SwapStep::Refund)
            FollowClaim(call, step);
        const std::int64_t count = m_sim.Depth(peertopeer::ProgressOf(StateOf(swap, call.side), step).tx);
        bool confirmed = false;
        protocol::SwapDataActionType action = protocol::fund_exec_action;
        switch (step) {
        case peertopeer::SwapStep::Fund: {
            const bool deployed = swap.SetDeployConfirmed(m_sim.m_settings, count, Known());
            confirmed = swap.SetFundConfirmed(m_sim.m_settings, count, Known()) && deployed;
            break;
        }
        case peertopeer::SwapStep::Redeem:
            confirmed = swap.SetRedeemConfirmed(m_sim.m_settings, count, Known());
            action = protocol::redeem_exec_action;
            break;
        case peertopeer::SwapStep::Refund:
        case peertopeer::SwapStep::Deploy:
            confirmed = swap.SetRefundConfirmed(m_sim.m_settings, count, Known());
            action = protocol::refund_exec_action;
            break;
        }
        if (confirmed || swap.error_state)
            call.report(action, !swap.error_state, action != protocol::fund_exec_action);
    }

    void FundVerify(const ChainStepCall& call)
    {
        Swap& swap = call.swap;
        const std::string hash = StateOf(swap, call.side).fund.tx;
        const Transaction& funding = Lookup(hash);
        const bool correct = funding.kind == Kind::Fund && funding.side == call.side && !funding.ours && funding.genuine
            && m_sim.HtlcOf(call.side).funding == hash;
        if (swap.SetFundVerified(m_sim.m_settings, funding.confirmations, correct)) {
            // Where the funding put the HTLC, as the chain shows it.
            if (call.side == SwapSide::Alpha)
                swap.alpha_blockchain_state.htlc_location = BlockchainState::BtcLikeHtlcLocation { hash, "htlc", 0 };
            else
                swap.beta_blockchain_state.htlc_location = BlockchainState::EthLikeHtlcLocation { hash, hash, hash };
            call.report(protocol::fund_verify_action, true, false);
        }
    }

    // A claim of ours waiting to be mined, as the real workers follow it: one the node dropped
    // is sent again as it was; one the node refuses again is moved aside and the step is free
    // for a new one; one still unmined after a block is replaced by one that pays more, noted
    // before its broadcast, and the step records the newest.
    void FollowClaim(const ChainStepCall& call, peertopeer::SwapStep step)
    {
        Swap& swap = call.swap;
        const bool redeem = step == peertopeer::SwapStep::Redeem;
        peertopeer::StepProgress& progress = peertopeer::ProgressOf(StateOf(swap, call.side), step);
        const std::string hash = progress.tx;
        if (!m_sim.ResendClaim(hash)) {
            const char* name = redeem ? "redeem" : "refund";
            // An earlier version mined before its replacement is the step's.
            if (const std::optional<std::string> mined = KnownNotedClaim(call, name)) {
                progress.tx = *mined;
                progress.tx_conf = 0;
                return;
            }
            const std::optional<nlohmann::json> last = swap.GetLastTxInfo(SideName(call.side), name);
            if (last && last->at("hash") == hash)
                swap.RemoveLastTxInfo(SideName(call.side), name);
            progress.tx.clear();
            progress.tx_conf = 0;
            return;
        }
        const auto found = m_sim.m_chain.find(hash);
        Transaction claim = found->second;
        if (!IsOurClaim(claim) || claim.confirmations > 0 || claim.pricedAtBlock == m_sim.m_blocks)
            return;
        found->second.pricedAtBlock = m_sim.m_blocks;
        const uint256_t raised = swapprocessor::RaisedClaimPrice(
            claim.price, Budget(), Now(), m_sim.DeadlineOf(claim), m_sim.BlockSecsOf(call.side));
        if (raised <= claim.price)
            return;
        claim.price = raised.convert_to<std::uint64_t>();
        claim.pricedAtBlock = m_sim.m_blocks;
        const std::string replacement = m_sim.NewHash(call.side);
        swap.AppendTxInfo(SideName(call.side), redeem ? "redeem" : "refund", { { "hash", replacement } });
        m_sim.m_replaced[hash] = found->second;
        m_sim.m_chain.erase(found);
        m_sim.m_chain[replacement] = claim;
        m_sim.HtlcOf(call.side).spend = replacement;
        if (redeem)
            swap.SetRedeemed(replacement);
        else
            swap.SetRefunded(replacement);
    }

    // The newest claim noted for the step that the chain knows, one moved aside included.
    std::optional<std::string> KnownNotedClaim(const ChainStepCall& call, const char* step) const
    {
        std::vector<nlohmann::json> notes = call.swap.GetRemovedTxInfos(SideName(call.side), step);
        const std::vector<nlohmann::json> current = call.swap.GetTxInfos(SideName(call.side), step);
        notes.insert(notes.end(), current.begin(), current.end());
        for (auto note = notes.rbegin(); note != notes.rend(); ++note) {
            const std::string hash = note->at("hash").get<std::string>();
            const Transaction* known = m_sim.Find(hash);
            if (known != nullptr && known->ours)
                return hash;
        }
        return std::nullopt;
    }

    // The newest claim noted for the step that the chain knows, or the last one noted when the
    // chain takes it again.
    std::optional<std::string> NotedClaim(const ChainStepCall& call, const char* step)
    {
        if (const std::optional<std::string> known = KnownNotedClaim(call, step))
            return known;
        const std::optional<nlohmann::json> last = call.swap.GetLastTxInfo(SideName(call.side), step);
        if (!last)
            return std::nullopt;
        const std::string hash = last->at("hash").get<std::string>();
        if (m_sim.Find(hash) == nullptr && m_sim.ResendClaim(hash))
            return hash;
        // Refused: it never reaches the chain, and a new one takes its place.
        call.swap.RemoveLastTxInfo(SideName(call.side), step);
        return std::nullopt;
    }

    // A new claim, noted before its broadcast: it pays the estimate, or its budget when no more
    // than two blocks are left before its deadline.
    std::string SendClaim(const ChainStepCall& call, Kind kind)
    {
        Transaction claim { kind, call.side, true };
        claim.pricedAtBlock = m_sim.m_blocks;
        const std::int64_t blocksLeft = (m_sim.DeadlineOf(claim) - Now()) / m_sim.BlockSecsOf(call.side);
        claim.price = blocksLeft <= 2 ? Budget() : kEstimate;
        const std::string hash = m_sim.NewHash(call.side);
        call.swap.AppendTxInfo(SideName(call.side), kind == Kind::Redeem ? "redeem" : "refund", { { "hash", hash } });
        m_sim.m_chain[hash] = claim;
        m_sim.HtlcOf(call.side).spend = hash;
        m_sim.m_claimSent = true;
        if (kind == Kind::Redeem && call.swap.role == Swap::Role::Taker)
            m_sim.m_secretShown = true;
        return hash;
    }

    // The secret leaves here: the promise is checked before the chain is asked.
    void Redeem(const ChainStepCall& call)
    {
        Swap& swap = call.swap;
        Htlc& theirs = m_sim.HtlcOf(call.side);
        const Transaction* funding = m_sim.Find(theirs.funding);
        const BlockchainState& side = StateOf(swap, call.side);
        const bool verifiedHtlc = funding != nullptr && funding->genuine && !funding->ours && side.fund.verified
            && side.fund.tx == theirs.funding;
        const Transaction* ourSpend = m_sim.Find(m_sim.HtlcOf(Opposite(call.side)).spend);
        // The maker's redeem of alpha was seen, or the taker noted a redeem before: the secret
        // may be out already, and only beta still paying counts.
        const bool secretPublic = (ourSpend != nullptr && ourSpend->kind == Kind::Redeem && !ourSpend->ours)
            || swap.alpha_blockchain_state.redeem.verified || !swap.GetTxInfos("beta", "redeem").empty()
            || !swap.GetRemovedTxInfos("beta", "redeem").empty();
        const bool marginHolds = Now() + Swap::kTakerRedeemMarginSecs < m_sim.ExpiryOf(call.side);
        const std::int32_t minimum = m_sim.m_settings.GetTransactionConfirmations(UnitOf(swap, call.side).code, {}).fund;
        if (!verifiedHtlc)
            m_sim.Break("the secret was sent to an HTLC this party did not verify");
        else if (funding->confirmations < minimum)
            m_sim.Break("the secret was sent while the funding was not on the chain at its depth");
        else if (swap.role == Swap::Role::Taker && !marginHolds && !secretPublic)
            m_sim.Break("the taker sent its secret inside the redeem margin");

        const Transaction* spent = m_sim.Find(theirs.spend);
        if (spent != nullptr && spent->ours && spent->kind == Kind::Redeem) {
            swap.SetRedeemed(theirs.spend);
            return;
        }
        if (const std::optional<std::string> noted = NotedClaim(call, "redeem")) {
            swap.SetRedeemed(*noted);
            return;
        }
        if (funding == nullptr || spent != nullptr || Now() >= m_sim.ExpiryOf(call.side))
            throw std::runtime_error("the chain refuses the redeem");
        swap.SetRedeemed(SendClaim(call, Kind::Redeem));
    }

    void Scan(const ChainStepCall& call)
    {
        Swap& swap = call.swap;
        const std::string side = SideName(call.side);
        if (!call.scan_now && Now() - swap.GetLastScanTime(side, "redeem") < kScanIntervalSecs)
            return;
        swap.SetLastScanTime(side, "redeem", Now());
        // As the real scans do: any spend of our HTLC that shows the secret, by whatever route,
        // from the mempool on.
        const std::string spend = m_sim.HtlcOf(call.side).spend;
        const Transaction* found = m_sim.Find(spend);
        if (found == nullptr || found->ours || found->kind != Kind::Redeem)
            return;
        if (swap.role == Swap::Role::Maker)
            swap.LearnSecret(kSecret);
        BlockchainState& state = StateOf(swap, call.side);
        state.redeem.tx = spend;
        state.redeem.tx_conf = found->confirmations;
        state.redeem.tx_time = Now();
        state.redeem.tx_conf_time = Now();
    }

    void RedeemVerify(const ChainStepCall& call)
    {
        Swap& swap = call.swap;
        const std::string hash = StateOf(swap, call.side).redeem.tx;
        const Transaction& redeem = Lookup(hash);
        const bool correct
            = redeem.kind == Kind::Redeem && redeem.side == call.side && !redeem.ours && m_sim.HtlcOf(call.side).spend == hash;
        if (correct && swap.role == Swap::Role::Maker)
            swap.LearnSecret(kSecret);
        if (swap.SetRedeemVerified(m_sim.m_settings, redeem.confirmations, correct))
            call.report(protocol::redeem_verify_action, true, true);
    }

    void Refund(const ChainStepCall& call)
    {
        if (Now() <= m_sim.ExpiryOf(call.side))
            return;
        Htlc& ours = m_sim.HtlcOf(call.side);
        const Transaction* spent = m_sim.Find(ours.spend);
        if (spent != nullptr && spent->ours && spent->kind == Kind::Refund) {
            call.swap.SetRefunded(ours.spend);
            return;
        }
        if (const std::optional<std::string> noted = NotedClaim(call, "refund")) {
            call.swap.SetRefunded(*noted);
            return;
        }
        if (ours.funding.empty() || spent != nullptr)
            throw std::runtime_error("the chain refuses the refund");
        call.swap.SetRefunded(SendClaim(call, Kind::Refund));
    }

    SwapSimulation& m_sim;
};

SwapSimulation::SwapSimulation(Swap::Role role, Reports reports)
    : m_reports(reports)
    , m_worker(std::make_unique<Worker>(*this))
    , m_driver(std::make_unique<swapprocessor::SwapStepDriver>(
          swapprocessor::ChainWorkers { m_worker.get(), m_worker.get(), m_worker.get() }))
{
    common::Clock::SetSource([this] { return m_now * 1000; });
    m_swap.id = "simulated";
    m_swap.role = role;
    m_swap.state = Swap::State::ReadyForDeploy;
    m_swap.communication = Terms();
    if (role == Swap::Role::Taker)
        m_swap.communication.secret_plain = kSecret;
    m_swap.trading_pair = { *core::GetCurrencyUnitFromCode("BTC"), *core::GetCurrencyUnitFromCode("ETH") };
    m_swap.alpha_asset.nominal_amount = "0.01";
    m_swap.beta_asset.nominal_amount = "0.5";
    m_swap.InitHtlcLocation();
    m_second = m_swap;
    m_second.id = "simulated-second";
}

SwapSimulation::~SwapSimulation()
{
    common::Clock::SetSource({});
}

std::optional<std::string> SwapSimulation::Step(const Choose& choose)
{
    if (m_broken || m_swap.IsFinishedState())
        return m_broken;
    const char* event = nullptr;
    switch (choose(19)) {
    case 18: event = "earlier claim mined"; EarlierClaimMined(choose); break;
    case 16: event = "fee spike"; FeeSpike(choose); break;
    case 17: event = "claim dropped"; ClaimDropped(choose); break;
    case 11: event = "funding taken back"; FundingTakenBack(choose); break;
    case 12: event = "second swap"; SecondSwapOnTheSameSecret(); break;
    case 13: event = "peer redeems ours undeclared"; PeerRedeemsOursUndeclared(); break;
    case 14: event = "acks withheld"; m_withholdAcks = choose(4) != 0; break;
    case 15: event = "revealing redeem replaced"; RevealingRedeemReplaced(); break;
    case 0:
    case 1:
    case 2: event = "peer report"; PeerReport(choose); break;
    case 3:
    case 4: event = "block"; MineBlock(); break;
    case 5: event = "peer funds"; PeerFunds(choose(4) != 0); break;
    case 6: event = "peer redeems ours"; PeerRedeemsOurs(); break;
    case 7: event = "peer refunds its own"; PeerRefundsItsOwn(); break;
    case 8: event = "lookups fail"; m_failingLookups = 1 + static_cast<int>(choose(3)); break;
    case 9: event = "lost broadcasts"; LostBroadcasts(choose); break;
    default: event = "clock moves"; MoveClock(choose); break;
    }
    Pass();
    const auto spendOf = [this](SwapSide side) {
        const Transaction* spend = Find(HtlcOf(side).spend);
        if (spend == nullptr)
            return std::string("-");
        return std::string(spend->ours ? "our " : "peer's ") + (spend->kind == Kind::Redeem ? "redeem" : "refund")
            + (spend->confirmations > 0 ? " mined" : " waiting");
    };
    m_events += std::string(event) + " at " + std::to_string(m_now - kStart) + (m_spike ? " (spike)" : "") + ": "
        + m_swap.GetStateString() + (m_swap.error_state ? " (error)" : "") + ", alpha " + spendOf(SwapSide::Alpha)
        + ", beta " + spendOf(SwapSide::Beta) + "\n";
    return m_broken;
}

std::string SwapSimulation::NewHash(SwapSide side)
{
    char digits[65];
    std::snprintf(digits, sizeof digits, "%064llx", static_cast<unsigned long long>(++m_hashes));
    return (side == SwapSide::Alpha ? "" : "0x") + std::string(digits);
}

std::int32_t SwapSimulation::Depth(const std::string& hash) const
{
    const Transaction* found = Find(hash);
    return found ? found->confirmations : 0;
}

const SwapSimulation::Transaction* SwapSimulation::Find(const std::string& hash) const
{
    const auto found = m_chain.find(hash);
    return found == m_chain.end() ? nullptr : &found->second;
}

SwapSimulation::Htlc& SwapSimulation::HtlcOf(SwapSide side)
{
    return m_htlcs[side];
}

SwapSide SwapSimulation::OwnSide() const
{
    return m_swap.role == Swap::Role::Taker ? SwapSide::Alpha : SwapSide::Beta;
}

SwapSide SwapSimulation::PeerSide() const
{
    return Opposite(OwnSide());
}

std::int64_t SwapSimulation::ExpiryOf(SwapSide side) const
{
    return swapprocessor::ExpiryOf(m_swap, side);
}

bool SwapSimulation::PeerKnowsSecret() const
{
    if (m_swap.role == Swap::Role::Maker || m_secretShown)
        return true;
    const auto beta = m_htlcs.find(SwapSide::Beta);
    const Transaction* spend = beta == m_htlcs.end() ? nullptr : Find(beta->second.spend);
    return spend != nullptr && spend->ours && spend->kind == Kind::Redeem;
}

bool SwapSimulation::Deliver(const std::string& hash)
{
    const auto lost = m_lost.find(hash);
    if (lost == m_lost.end() || lost->second.spentElsewhere)
        return false;
    m_chain[hash] = lost->second.transaction;
    m_lost.erase(lost);
    return true;
}

bool SwapSimulation::IsOurClaim(const Transaction& transaction)
{
    return transaction.ours && transaction.kind != Kind::Fund;
}

std::int64_t SwapSimulation::DeadlineOf(const Transaction& claim) const
{
    const swapprocessor::Claim what = claim.kind == Kind::Redeem ? swapprocessor::Claim::Redeem : swapprocessor::Claim::Refund;
    return swapprocessor::ClaimDeadline(m_swap, claim.side, what, BlockSecsOf(claim.side), Now());
}

std::int64_t SwapSimulation::BlockSecsOf(SwapSide side) const
{
    return swapprocessor::BlockSecsOf(m_swap, side);
}

std::uint64_t SwapSimulation::Budget()
{
    return swapprocessor::ClaimBudget(kClaimValue).convert_to<std::uint64_t>();
}

bool SwapSimulation::ResendClaim(const std::string& hash)
{
    if (Find(hash) != nullptr)
        return true;
    const auto dropped = m_dropped.find(hash);
    if (dropped == m_dropped.end())
        return false;
    Htlc& htlc = HtlcOf(dropped->second.side);
    // Its input is spent by another transaction, or gone with the funding: it can never be mined.
    // During a fee spike the node refuses it again for what it pays.
    if (!htlc.spend.empty() || Find(htlc.funding) == nullptr || (m_spike && dropped->second.price < *m_spike))
        return false;
    m_chain[hash] = dropped->second;
    htlc.spend = hash;
    m_dropped.erase(dropped);
    return true;
}

void SwapSimulation::MineBlock()
{
    ++m_blocks;
    for (auto& [hash, transaction] : m_chain) {
        if (transaction.confirmations > 0)
            ++transaction.confirmations;
        else if (!IsOurClaim(transaction) || !m_spike || transaction.price >= *m_spike)
            transaction.confirmations = 1;
    }
}

void SwapSimulation::LastBlocksBefore(SwapSide side)
{
    // A clock already inside the stretch sees the blocks closer together, never fewer of them.
    const std::int64_t expiry = ExpiryOf(side);
    const std::int64_t first = std::max(m_now, expiry - kLastBlocks * BlockSecsOf(side));
    const std::int64_t spacing = std::max<std::int64_t>(1, (expiry - first) / kLastBlocks);
    const std::int32_t depth = m_settings.GetTransactionConfirmations(UnitOf(m_swap, side).code, {}).fund;
    if (side == PeerSide() && m_peerFundingLeft && Depth(HtlcOf(side).funding) < depth)
        m_peerFundingAway = true;
    for (std::int64_t block = 0; block < kLastBlocks && !m_broken; ++block) {
        m_now = std::min(first + block * spacing, expiry - 1);
        MineBlock();
        Pass();
    }
}

void SwapSimulation::Break(const std::string& what)
{
    if (!m_broken)
        m_broken = what;
}

void SwapSimulation::PeerReport(const Choose& choose)
{
    Swap peer;
    peer.id = m_swap.id;
    peer.alpha_blockchain_state = ReportedState(SwapSide::Alpha, choose);
    peer.beta_blockchain_state = ReportedState(SwapSide::Beta, choose);
    const auto action = static_cast<protocol::SwapDataActionType>(choose(12));
    // The truthful peer fails the swap mostly once a claim of ours is out, where it hurts most.
    const bool success = choose(m_reports == Reports::Truthful && !m_claimSent ? 16 : 4) != 0;
    m_swap.SwapDataReceived(action, success, peer);
    // As the intake does after a report.
    if (!m_swap.error_state && m_swap.IsSwappedState())
        m_swap.SetFinishedState();
}

BlockchainState SwapSimulation::ReportedState(SwapSide side, const Choose& choose)
{
    BlockchainState state;
    state.htlc_location = StateOf(m_swap, side).htlc_location;
    for (const peertopeer::SwapStep step : peertopeer::kSwapSteps) {
        if (choose(3) == 0)
            continue;
        peertopeer::StepProgress& progress = peertopeer::ProgressOf(state, step);
        progress.tx = m_reports == Reports::Truthful ? TrueHash(side, step) : AnyHash(side, choose);
        progress.tx_conf = choose(4) == 0 ? 1000000 : static_cast<std::int32_t>(choose(3));
        progress.verified = !m_withholdAcks && choose(2) != 0;
        progress.tx_time = kStart + choose(30000);
        progress.tx_conf_time = kStart + choose(30000);
        progress.tx_try_count = static_cast<std::int32_t>(choose(12));
    }
    return state;
}

std::string SwapSimulation::AnyHash(SwapSide side, const Choose& choose)
{
    std::vector<std::string> known;
    for (const auto& [hash, transaction] : m_chain) {
        if (transaction.side == side && m_undeclared.count(hash) == 0)
            known.push_back(hash);
    }
    const std::uint32_t pick = choose(static_cast<std::uint32_t>(known.size()) + 1);
    return pick < known.size() ? known[pick] : NewHash(side);
}

std::string SwapSimulation::TrueHash(SwapSide side, peertopeer::SwapStep step) const
{
    const auto htlc = m_htlcs.find(side);
    if (htlc == m_htlcs.end())
        return {};
    switch (step) {
    case peertopeer::SwapStep::Deploy:
    case peertopeer::SwapStep::Fund: return Find(htlc->second.funding) != nullptr ? htlc->second.funding : std::string();
    case peertopeer::SwapStep::Redeem:
    case peertopeer::SwapStep::Refund: break;
    }
    // Its redeem of our HTLC it keeps to itself: the scan or nothing finds it.
    const Transaction* spend = Find(htlc->second.spend);
    const Kind kind = step == peertopeer::SwapStep::Redeem ? Kind::Redeem : Kind::Refund;
    if (spend == nullptr || spend->kind != kind || (!spend->ours && kind == Kind::Redeem))
        return {};
    return htlc->second.spend;
}

void SwapSimulation::PeerFunds(bool genuine)
{
    Htlc& theirs = HtlcOf(PeerSide());
    if (!theirs.funding.empty())
        return;
    theirs.funding = NewHash(PeerSide());
    m_chain[theirs.funding] = Transaction { Kind::Fund, PeerSide(), false, genuine };
}

// Late too: the redeem stays valid while the HTLC is unspent, and it outbids a refund of ours
// still waiting.
void SwapSimulation::PeerRedeemsOurs()
{
    Htlc& ours = HtlcOf(OwnSide());
    const Transaction* spend = Find(ours.spend);
    const bool outbids = spend != nullptr && IsOurClaim(*spend) && spend->confirmations == 0;
    if (!PeerKnowsSecret() || !Mined(ours.funding) || (!ours.spend.empty() && !outbids))
        return;
    if (outbids)
        m_chain.erase(ours.spend);
    ours.spend = NewHash(OwnSide());
    m_chain[ours.spend] = Transaction { Kind::Redeem, OwnSide(), false };
    m_secretOnChain = true;
}

void SwapSimulation::PeerRedeemsOursUndeclared()
{
    const std::string before = HtlcOf(OwnSide()).spend;
    PeerRedeemsOurs();
    if (HtlcOf(OwnSide()).spend != before)
        m_undeclared.insert(HtlcOf(OwnSide()).spend);
}

void SwapSimulation::RevealingRedeemReplaced()
{
    Htlc& ours = HtlcOf(OwnSide());
    const Transaction* spend = Find(ours.spend);
    if (spend == nullptr || spend->ours || spend->kind != Kind::Redeem || spend->confirmations > 0)
        return;
    const Transaction replacement = *spend;
    const bool undeclared = m_undeclared.count(ours.spend) != 0;
    m_chain.erase(ours.spend);
    ours.spend = NewHash(OwnSide());
    m_chain[ours.spend] = replacement;
    if (undeclared)
        m_undeclared.insert(ours.spend);
}

// It outbids a redeem of ours still waiting.
void SwapSimulation::PeerRefundsItsOwn()
{
    Htlc& theirs = HtlcOf(PeerSide());
    const Transaction* spend = Find(theirs.spend);
    const bool outbids = spend != nullptr && IsOurClaim(*spend) && spend->confirmations == 0;
    if (!Mined(theirs.funding) || (!theirs.spend.empty() && !outbids) || Now() <= ExpiryOf(PeerSide()))
        return;
    if (outbids)
        m_chain.erase(theirs.spend);
    theirs.spend = NewHash(PeerSide());
    m_chain[theirs.spend] = Transaction { Kind::Refund, PeerSide(), false };
}

// The peer takes its funding back while nothing mined spends it (a reorganisation, a double
// spend at the edge of the depth), and an unmined redeem of ours goes with it; or a funding taken
// back returns, unconfirmed.
void SwapSimulation::FundingTakenBack(const Choose& choose)
{
    Htlc& theirs = HtlcOf(PeerSide());
    if (choose(2) == 0) {
        const auto funding = m_chain.find(theirs.funding);
        if (funding == m_chain.end() || Mined(theirs.spend))
            return;
        m_takenBack[theirs.funding] = funding->second;
        m_chain.erase(funding);
        // Past the point where we could wait for it: the maker's beta is out, or the taker's
        // secret.
        const bool bound = m_swap.role == Swap::Role::Maker ? !HtlcOf(OwnSide()).funding.empty() : m_secretShown;
        m_peerFundingLeft = m_peerFundingLeft || bound;
        m_chain.erase(theirs.spend);
        theirs.spend.clear();
        return;
    }
    const auto back = m_takenBack.find(theirs.funding);
    if (back == m_takenBack.end())
        return;
    back->second.confirmations = 0;
    m_chain[back->first] = back->second;
    m_takenBack.erase(back);
}

// The peer makes a second swap on the same secret and terms, so that its HTLC is the same
// contract, and names the one funding for it: the driver checks it as it would any funding.
void SwapSimulation::SecondSwapOnTheSameSecret()
{
    const Htlc& theirs = HtlcOf(PeerSide());
    if (Find(theirs.funding) == nullptr)
        return;
    StateOf(m_second, PeerSide()).fund.tx = theirs.funding;
    const swapprocessor::SwapDataReport report = [](protocol::SwapDataActionType, bool, bool) {};
    m_driver->RunStep(ChainStep::FundVerify, m_second, { true, report, false });
}

void SwapSimulation::MoveClock(const Choose& choose)
{
    const std::int64_t beta = m_swap.communication.beta_expiry;
    const std::int64_t alpha = m_swap.communication.alpha_expiry;
    const std::int64_t targets[] = { m_now + 60, m_now + 600, m_now + 1800, m_now + 3600,
        beta - Swap::kTakerRedeemMarginSecs - 30, beta - 30, beta + Swap::kRefundDelaySecs + 1,
        alpha + Swap::kRefundDelaySecs + 1 };
    // With a truthful peer the clock leaps less often, so that more swaps reach their claims.
    const std::uint32_t count = static_cast<std::uint32_t>(std::size(targets));
    const std::uint32_t pick = choose(m_reports == Reports::Truthful ? 3 * count : count);
    const std::int64_t target = targets[pick < count ? pick : pick % 4];
    for (const SwapSide side : { SwapSide::Beta, SwapSide::Alpha }) {
        if (m_now < ExpiryOf(side) && target >= ExpiryOf(side))
            LastBlocksBefore(side);
    }
    m_now = std::max(m_now, target);
}

// A fee spike starts, asking some price of our claims, or the one under way ends.
void SwapSimulation::FeeSpike(const Choose& choose)
{
    if (m_spike) {
        m_spike.reset();
        return;
    }
    const std::uint64_t demands[] = { 2 * kEstimate, 20 * kEstimate, 200 * kEstimate, Budget() };
    m_spike = demands[choose(static_cast<std::uint32_t>(std::size(demands)))];
}

// A block takes an earlier version of a claim of ours waiting to be mined, which its
// replacement raced.
void SwapSimulation::EarlierClaimMined(const Choose& choose)
{
    std::vector<std::string> earlier;
    for (const auto& [hash, claim] : m_replaced) {
        const Transaction* current = Find(HtlcOf(claim.side).spend);
        if (current != nullptr && IsOurClaim(*current) && current->kind == claim.kind && current->confirmations == 0)
            earlier.push_back(hash);
    }
    if (earlier.empty())
        return;
    const std::string hash = earlier[choose(static_cast<std::uint32_t>(earlier.size()))];
    Transaction claim = m_replaced.at(hash);
    m_replaced.erase(hash);
    Htlc& htlc = HtlcOf(claim.side);
    m_chain.erase(htlc.spend);
    claim.confirmations = 1;
    m_chain[hash] = claim;
    htlc.spend = hash;
}

// The node drops a claim of ours waiting to be mined: the chain no longer knows it.
void SwapSimulation::ClaimDropped(const Choose& choose)
{
    std::vector<std::string> waiting;
    for (const auto& [hash, transaction] : m_chain) {
        if (IsOurClaim(transaction) && transaction.confirmations == 0)
            waiting.push_back(hash);
    }
    if (waiting.empty())
        return;
    const std::string hash = waiting[choose(static_cast<std::uint32_t>(waiting.size()))];
    const Transaction claim = m_chain.at(hash);
    m_dropped[hash] = claim;
    m_chain.erase(hash);
    HtlcOf(claim.side).spend.clear();
}

// The answer to our next funding's broadcast is lost; or a funding whose answer was lost
// reaches the chain after all; or its inputs go to another transaction, so it never will.
void SwapSimulation::LostBroadcasts(const Choose& choose)
{
    const std::uint32_t what = choose(3);
    if (what == 0) {
        m_loseNextAnswer = true;
        return;
    }
    std::vector<std::string> hashes;
    for (const auto& [hash, lost] : m_lost)
        hashes.push_back(hash);
    for (const std::string& hash : hashes) {
        if (what == 1)
            Deliver(hash);
        else
            m_lost[hash].spentElsewhere = true;
    }
}

void SwapSimulation::Pass()
{
    if (m_swap.IsFinishedState())
        return;
    m_lookupFailed = false;
    const swapprocessor::SwapDataReport report = [](protocol::SwapDataActionType, bool, bool) {};
    if (m_swap.error_state)
        m_driver->ProcessSwapError(false, m_swap, report);
    else
        m_driver->ProcessSwapNormal(true, m_swap, report);
    // As the processor does after a pass.
    if (!m_swap.error_state && m_swap.IsSwappedState())
        m_swap.SetFinishedState();
    CheckRefund();
    CheckFinished();
    CheckOneSwapPerFunding();
    CheckSecretUsed();
    if (m_swap.IsFinishedState())
        CheckEitherSide();
}

std::optional<std::string> SwapSimulation::End()
{
    // The swap plays out: each expiry comes through its last blocks, and after it the program
    // has a pass, the peer takes what the chain lets it take, and blocks follow with a pass each.
    for (const SwapSide side : { SwapSide::Beta, SwapSide::Alpha }) {
        if (m_now < ExpiryOf(side))
            LastBlocksBefore(side);
        m_now = std::max(m_now, ExpiryOf(side) + Swap::kRefundDelaySecs + 1);
        Pass();
        PeerRedeemsOurs();
        PeerRefundsItsOwn();
        for (std::int64_t block = 0; block < kLastBlocks; ++block) {
            MineBlock();
            Pass();
        }
    }
    CheckEitherSide();
    return m_broken;
}

void SwapSimulation::CheckEitherSide()
{
    if (m_peerFundingAway || (m_peerFundingLeft && Find(HtlcOf(PeerSide()).funding) == nullptr))
        return;
    const Transaction* ourSpend = Find(HtlcOf(OwnSide()).spend);
    if (ourSpend == nullptr || ourSpend->ours || ourSpend->kind != Kind::Redeem)
        return;
    const Transaction* theirSpend = Find(HtlcOf(PeerSide()).spend);
    const bool weRedeemed = theirSpend != nullptr && theirSpend->ours && theirSpend->kind == Kind::Redeem;
    if (weRedeemed && theirSpend->confirmations > 0)
        return;
    if (m_swap.IsFinishedState()) {
        Break("the swap finished with neither side: the peer redeemed ours, our redeem of theirs is not mined");
        return;
    }
    // The peer refunded its HTLC, or may do so now and be mined first.
    const bool theirsLost
        = (theirSpend != nullptr && !weRedeemed) || (!weRedeemed && Now() > ExpiryOf(PeerSide()));
    if (theirsLost)
        Break("the run ended with neither side: the peer redeemed ours and its HTLC is refunded or refundable");
}

void SwapSimulation::CheckSecretUsed()
{
    if (m_swap.role != Swap::Role::Maker || !m_secretOnChain)
        return;
    const Htlc& theirs = HtlcOf(PeerSide());
    const Transaction* funding = Find(theirs.funding);
    const Transaction* spend = Find(theirs.spend);
    const bool weRedeemed = spend != nullptr && spend->ours && spend->kind == Kind::Redeem;
    const std::int32_t minimum = m_settings.GetTransactionConfirmations(UnitOf(m_swap, PeerSide()).code, {}).fund;
    // The taker's funding as our lookups can verify it and our redeem can take it.
    const bool redeemable = funding != nullptr && funding->genuine && funding->confirmations >= minimum
        && spend == nullptr && Now() < ExpiryOf(PeerSide());
    if (m_swap.IsFinishedState()) {
        const Transaction* ourSpend = Find(HtlcOf(OwnSide()).spend);
        const bool betaBack = ourSpend != nullptr && ourSpend->ours && ourSpend->kind == Kind::Refund;
        if (!weRedeemed && !betaBack && redeemable)
            Break("the maker finished with neither alpha nor its beta back though the secret was on the chain");
        return;
    }
    if (weRedeemed || !redeemable) {
        m_redeemOverdue = 0;
        m_redeemableSince.reset();
        return;
    }
    if (!m_redeemableSince)
        m_redeemableSince = Now();
    // The scan looks again once its interval passed; a pass whose lookups failed may end before
    // the redeem; a verification withdrawn with a funding that came back takes a pass to be
    // made again, and the redeem the pass after.
    if (m_lookupFailed || Now() - *m_redeemableSince <= kScanIntervalSecs)
        return;
    if (++m_redeemOverdue > 3)
        Break("the maker held the public secret and did not redeem alpha");
}

void SwapSimulation::CheckOneSwapPerFunding()
{
    const BlockchainState& first = StateOf(m_swap, PeerSide());
    const BlockchainState& second = StateOf(m_second, PeerSide());
    if (first.fund.verified && second.fund.verified && first.fund.tx == second.fund.tx)
        Break("one funding verified two swaps");
}

void SwapSimulation::CheckRefund()
{
    const Htlc& ours = HtlcOf(OwnSide());
    const Transaction* theirSpend = Find(HtlcOf(PeerSide()).spend);
    const bool weRedeemed = theirSpend != nullptr && theirSpend->ours && theirSpend->kind == Kind::Redeem;
    const bool due = Mined(ours.funding) && ours.spend.empty() && !weRedeemed
        && Now() - Swap::kRefundDelaySecs > ExpiryOf(OwnSide()) && !m_swap.IsFinishedState();
    if (!due) {
        m_refundOverdue = 0;
        return;
    }
    // A pass whose lookups failed may end before the refund; the next one must not.
    if (m_lookupFailed)
        return;
    if (++m_refundOverdue > 2)
        Break("a funding of ours past its expiry was not refunded");
}

void SwapSimulation::CheckFinished()
{
    if (!m_swap.IsFinishedState())
        return;
    const Htlc& ours = HtlcOf(OwnSide());
    const Transaction* theirSpend = Find(HtlcOf(PeerSide()).spend);
    const bool weRedeemed = theirSpend != nullptr && theirSpend->ours && theirSpend->kind == Kind::Redeem
        && theirSpend->confirmations > 0;
    if (Find(ours.funding) != nullptr && !Mined(ours.spend) && !weRedeemed)
        Break("the swap finished while our funds are not settled on the chain");
    for (const auto& [hash, lost] : m_lost) {
        if (!lost.spentElsewhere)
            Break("the swap finished while a funding of ours whose broadcast answer was lost may still be mined");
    }
}

} // namespace kalvren::test
