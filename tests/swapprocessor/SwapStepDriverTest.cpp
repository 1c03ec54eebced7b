#include "StepDriverFixture.h"

#include "common/Abandonment.h"
#include "network/Error.h"
#include "network/NotConnected.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace swap_step_driver_test {

using namespace kalvren;
using peertopeer::BlockchainState;
using peertopeer::Swap;
using peertopeer::SwapStep;
using swapprocessor::ChainStep;
using Role = Swap::Role;
using State = Swap::State;

using SwapStepDriverTest = test::StepDriverFixture;

enum class Target { Own, Other, None };

// What each step does on a side of each chain kind: "marker", nothing (""), or the worker's
// kind and step, and the state set before a worker runs.
struct DispatchRow {
    ChainStep step;
    Target target;
    std::string bitcoinLike;
    std::string etherLike;
    std::string erc20Like;
    std::optional<State> starts;
};

const DispatchRow kDispatch[] = {
    { ChainStep::Deploy, Target::Own, "marker", "marker", "erc20 Deploy", State::Deploying },
    { ChainStep::DeployConfirm, Target::Own, "", "", "erc20 DeployConfirm", std::nullopt },
    { ChainStep::DeployVerify, Target::None, "", "", "", std::nullopt },
    { ChainStep::Fund, Target::Own, "btc Fund", "eth Fund", "erc20 Fund", State::Funding },
    { ChainStep::FundConfirm, Target::Own, "btc FundConfirm", "eth FundConfirm", "erc20 FundConfirm", std::nullopt },
    { ChainStep::FundVerify, Target::Other, "btc FundVerify", "eth FundVerify", "erc20 FundVerify", std::nullopt },
    { ChainStep::Redeem, Target::Other, "btc Redeem", "eth Redeem", "eth Redeem", State::Redeeming },
    { ChainStep::RedeemConfirm, Target::Other, "btc RedeemConfirm", "eth RedeemConfirm", "eth RedeemConfirm", std::nullopt },
    { ChainStep::RedeemScan, Target::Own, "btc RedeemScan", "eth RedeemScan", "eth RedeemScan", std::nullopt },
    { ChainStep::RedeemVerify, Target::Own, "btc RedeemVerify", "eth RedeemVerify", "eth RedeemVerify", std::nullopt },
    { ChainStep::Refund, Target::Own, "btc Refund", "eth Refund", "eth Refund", State::Refunding },
    { ChainStep::RefundConfirm, Target::Own, "btc RefundConfirm", "eth RefundConfirm", "eth RefundConfirm", std::nullopt },
    { ChainStep::RefundVerify, Target::None, "", "", "", std::nullopt },
};

TEST_F(SwapStepDriverTest, EachStepRunsTheWorkOfItsSidesChainKindForEitherRole)
{
    struct Kind {
        std::string code;
        std::string DispatchRow::*work;
    };
    const Kind kinds[] = { { "BTC", &DispatchRow::bitcoinLike }, { "ETH", &DispatchRow::etherLike },
        { "USDT", &DispatchRow::erc20Like } };
    for (const DispatchRow& row : kDispatch) {
        for (const Role role : { Role::Taker, Role::Maker }) {
            for (const Kind& kind : kinds) {
                const std::string other = kind.code == "BTC" ? "ETH" : "BTC";
                // The side the step works on: the own side is alpha for the taker.
                const bool alpha = (row.target == Target::Own) == (role == Role::Taker);
                Swap swap = AgreedSwap(role, alpha ? kind.code : other, alpha ? other : kind.code);
                const std::string sideName = alpha ? "alpha" : "beta";
                SCOPED_TRACE("step " + std::to_string(static_cast<int>(row.step)) + ", role "
                    + std::to_string(static_cast<int>(role)) + ", " + kind.code + " on " + sideName);
                calls_.clear();
                // A redeem needs the peer's HTLC verified: the other side of this swap.
                if (row.step == ChainStep::Redeem)
                    Funded(alpha ? swap.alpha_blockchain_state : swap.beta_blockchain_state);
                const Swap before = swap;

                driver_.RunStep(row.step, swap, { true, report_, false });

                const std::string& work = row.*kind.work;
                const BlockchainState& worked = alpha ? swap.alpha_blockchain_state : swap.beta_blockchain_state;
                if (work == "marker") {
                    EXPECT_TRUE(calls_.empty());
                    EXPECT_EQ(worked.deploy.tx, "null");
                    EXPECT_EQ(worked.deploy.tx_conf, 1);
                    EXPECT_TRUE(worked.deploy.verified);
                    EXPECT_EQ(worked.deploy.tx_try_count, 0);
                    EXPECT_EQ(swap.state, State::DeploySucceed);
                    EXPECT_TRUE(swap.logs.empty());
                } else if (work.empty()) {
                    EXPECT_TRUE(calls_.empty());
                    EXPECT_EQ(swap, before);
                } else {
                    EXPECT_EQ(calls_, std::vector<std::string> { work + " " + sideName });
                    EXPECT_EQ(swap.state, row.starts.value_or(State::ReadyForDeploy));
                }
                EXPECT_TRUE(reports_.empty());
            }
        }
    }
}

TEST_F(SwapStepDriverTest, ASideOfNoChainKindGetsNoWork)
{
    // QOV is a currency of the catalogue but no token of the registry.
    for (const Role role : { Role::Taker, Role::Maker }) {
        for (const DispatchRow& row : kDispatch) {
            Swap swap = AgreedSwap(role, "QOV", "QOV");
            const Swap before = swap;
            driver_.RunStep(row.step, swap, { true, report_, false });
            EXPECT_EQ(swap, before);
        }
    }
    EXPECT_TRUE(calls_.empty());
}

TEST_F(SwapStepDriverTest, ANormalPassRunsEveryStepWhoseGateOpensInOrder)
{
    const auto none = [](Swap&) {};
    const std::int64_t early = test::kCreated + 1000;
    const test::PassRow rows[] = {
        { "bitcoin taker: the marker opens the fund in the same pass", Role::Taker, "BTC", "ETH", none, early, {},
            { "btc Fund alpha" }, State::Funding },
        { "ether alpha, maker: the marker and the funding on beta only", Role::Maker, "ETH", "BTC",
            [](Swap& swap) { Funded(swap.alpha_blockchain_state); }, early, {}, { "btc Fund beta" }, State::Funding },
        { "token maker: deploys beta and waits for its confirmation", Role::Maker, "BTC", "USDT",
            [](Swap& swap) { Funded(swap.alpha_blockchain_state); }, early,
            [](ChainStep step, Swap& swap) {
                if (step == ChainStep::Deploy)
                    Put(swap.beta_blockchain_state, SwapStep::Deploy, 0);
            },
            { "erc20 Deploy beta", "erc20 DeployConfirm beta" }, State::Deploying },
        { "a funding worker that fails the swap ends the pass", Role::Taker, "BTC", "ETH", none, early,
            [](ChainStep, Swap& swap) {
                Put(swap.alpha_blockchain_state, SwapStep::Fund, 0);
                swap.error_state = true;
            },
            { "btc Fund alpha" }, State::Funding },
        { "token taker: redeems beta like ether", Role::Taker, "BTC", "USDT",
            [](Swap& swap) {
                Funded(swap.alpha_blockchain_state);
                Funded(swap.beta_blockchain_state);
                swap.SetAllowRedeemPermission("beta", true);
            },
            test::kBetaExpiry - Swap::kTakerRedeemMarginSecs - 1, {}, { "eth Redeem beta" }, State::Redeeming },
        { "the taker does not redeem within the margin before beta expires", Role::Taker, "BTC", "USDT",
            [](Swap& swap) {
                Funded(swap.alpha_blockchain_state);
                Funded(swap.beta_blockchain_state);
                swap.SetAllowRedeemPermission("beta", true);
            },
            test::kBetaExpiry - Swap::kTakerRedeemMarginSecs, {}, {}, State::ReadyForDeploy },
        { "maker without the secret scans its own side and verifies the taker's redeem", Role::Maker, "BTC", "ETH",
            [](Swap& swap) {
                Funded(swap.alpha_blockchain_state);
                Funded(swap.beta_blockchain_state);
            },
            early,
            [](ChainStep step, Swap& swap) {
                if (step == ChainStep::RedeemScan)
                    Put(swap.beta_blockchain_state, SwapStep::Redeem, 2);
            },
            { "eth RedeemScan beta", "eth RedeemVerify beta" }, State::ReadyForDeploy },
        { "a maker whose lookup verifies the taker's funding funds beta in the same pass", Role::Maker, "BTC", "ETH",
            [](Swap& swap) { Put(swap.alpha_blockchain_state, SwapStep::Fund, 0); }, early,
            [](ChainStep step, Swap& swap) {
                if (step == ChainStep::FundVerify)
                    Put(swap.alpha_blockchain_state, SwapStep::Fund, 1, true);
            },
            { "btc FundVerify alpha", "eth Fund beta" }, State::Funding },
        { "a funding its lookup does not verify opens nothing", Role::Maker, "BTC", "ETH",
            [](Swap& swap) { Put(swap.alpha_blockchain_state, SwapStep::Fund, 0); }, early, {},
            { "btc FundVerify alpha" }, State::ReadyForDeploy },
        { "a maker that learns the secret from the taker's redeem redeems alpha at the next pass", Role::Maker, "BTC",
            "ETH",
            [](Swap& swap) {
                Funded(swap.alpha_blockchain_state);
                Funded(swap.beta_blockchain_state);
                Put(swap.beta_blockchain_state, SwapStep::Redeem, 0);
            },
            early,
            [](ChainStep step, Swap& swap) {
                if (step != ChainStep::RedeemVerify)
                    return;
                Put(swap.beta_blockchain_state, SwapStep::Redeem, 1, true);
                swap.communication.secret_plain = test::CompleteTerms().secret_plain;
            },
            { "eth RedeemScan beta", "eth RedeemVerify beta" }, State::ReadyForDeploy },
        { "a maker's own refund: token sides refund like ether", Role::Maker, "BTC", "USDT",
            [](Swap& swap) {
                Funded(swap.alpha_blockchain_state);
                Funded(swap.beta_blockchain_state);
            },
            test::kBetaExpiry + 61,
            [](ChainStep step, Swap& swap) {
                if (step == ChainStep::Refund)
                    Put(swap.beta_blockchain_state, SwapStep::Refund, 0);
            },
            { "eth RedeemScan beta now", "eth Refund beta", "eth RefundConfirm beta" }, State::Refunding },
        { "from 30 min before the beta expiry a maker without the secret scans at every pass", Role::Maker, "BTC",
            "ETH",
            [](Swap& swap) {
                Funded(swap.alpha_blockchain_state);
                Funded(swap.beta_blockchain_state);
            },
            test::kBetaExpiry - Swap::kScanEveryPassSecs, {}, { "eth RedeemScan beta now" }, State::ReadyForDeploy },
        { "before that its scans keep their interval", Role::Maker, "BTC", "ETH",
            [](Swap& swap) {
                Funded(swap.alpha_blockchain_state);
                Funded(swap.beta_blockchain_state);
            },
            test::kBetaExpiry - Swap::kScanEveryPassSecs - 1, {}, { "eth RedeemScan beta" }, State::ReadyForDeploy },
    };
    for (const test::PassRow& row : rows)
        Check(row, false);
}

TEST_F(SwapStepDriverTest, AMakersConfirmedRefundEndsItsPartWithoutTheTakersAcknowledgement)
{
    Swap swap = AgreedSwap(Role::Maker, "BTC", "ETH");
    Funded(swap.alpha_blockchain_state);
    // The taker never verified the maker's funding.
    Put(swap.beta_blockchain_state, SwapStep::Deploy, 1, true, "null");
    Put(swap.beta_blockchain_state, SwapStep::Fund, 3, false);
    Put(swap.beta_blockchain_state, SwapStep::Refund, 0);
    effect_ = [](ChainStep step, Swap& swap) {
        if (step == ChainStep::RefundConfirm)
            Put(swap.beta_blockchain_state, SwapStep::Refund, 1, true);
    };
    clock_.SetSecs(test::kBetaExpiry + 100);

    Normal(swap);

    EXPECT_EQ(calls_, (std::vector<std::string> { "eth RedeemScan beta now", "eth RefundConfirm beta" }));
    EXPECT_TRUE(swap.IsSwappedState());
}

// The step that publishes the secret goes only to the peer's HTLC this party verified, and on
// the taker, whose secret it is, only while more than the margin is left before that HTLC
// expires, unless the secret may be public already: the peer's redeem of our HTLC was seen on the
// chain, or a redeem of the taker's own was noted for broadcast once (dropped since, or never
// answered), when the maker may hold the secret and the taker must take beta while it pays.
// Whoever asks.
TEST_F(SwapStepDriverTest, ARedeemGoesOnlyIntoAVerifiedHtlcWithTheMarginLeft)
{
    const std::int64_t inMargin = test::kBetaExpiry - Swap::kTakerRedeemMarginSecs;
    const struct {
        const char* name;
        Role role;
        bool verified;
        bool peerRedeemSeen;
        std::int64_t now;
        bool redeems;
        bool ownRedeemNoted = false;
    } rows[] = {
        { "taker, beta verified, before the margin", Role::Taker, true, false, inMargin - 1, true },
        { "taker, beta only claimed", Role::Taker, false, false, inMargin - 1, false },
        { "taker, beta verified, inside the margin", Role::Taker, true, false, inMargin, false },
        { "taker inside the margin after the maker's redeem was seen", Role::Taker, true, true, inMargin, true },
        { "taker, the maker's redeem seen, beta only claimed", Role::Taker, false, true, inMargin - 1, false },
        { "taker inside the margin, its own redeem noted once", Role::Taker, true, false, inMargin, true, true },
        { "taker past the beta expiry, its own redeem noted once", Role::Taker, true, false, test::kBetaExpiry + 600,
            true, true },
        { "taker, its own redeem noted once, beta only claimed", Role::Taker, false, false, inMargin, false, true },
        { "maker, alpha verified", Role::Maker, true, false, test::kAlphaExpiry - 60, true },
        { "maker, alpha only claimed", Role::Maker, false, true, test::kCreated + 1000, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        calls_.clear();
        clock_.SetSecs(row.now);
        Swap swap = AgreedSwap(row.role, "BTC", "ETH");
        const bool taker = row.role == Role::Taker;
        peertopeer::BlockchainState& theirs = taker ? swap.beta_blockchain_state : swap.alpha_blockchain_state;
        peertopeer::BlockchainState& ours = taker ? swap.alpha_blockchain_state : swap.beta_blockchain_state;
        Funded(ours);
        Put(theirs, SwapStep::Fund, 3, row.verified);
        if (row.peerRedeemSeen)
            Put(ours, SwapStep::Redeem, 1, true);
        if (row.ownRedeemNoted) {
            swap.AppendTxInfo("beta", "redeem", { { "hash", "dropped" } });
            swap.RemoveLastTxInfo("beta", "redeem");
        }

        driver_.RunStep(ChainStep::Redeem, swap, { true, report_, false });

        EXPECT_EQ(calls_.size(), row.redeems ? 1u : 0u);
        EXPECT_EQ(swap.state, row.redeems ? State::Redeeming : State::ReadyForDeploy);
    }
}

// Right before the redeem the worker of the funding's chain kind (the token's for a token HTLC,
// which the Ether worker redeems) looks at the verified funding again: only while it is there does
// the redeem go out. A funding gone is withdrawn with one entry, and the next pass checks it again
// instead of redeeming; a look the chain does not answer sends nothing and withdraws nothing.
TEST_F(SwapStepDriverTest, ARedeemGoesOutOnlyWhileTheVerifiedFundingIsStillOnTheChain)
{
    const std::int64_t beforeMargin = test::kBetaExpiry - Swap::kTakerRedeemMarginSecs - 1;
    const struct {
        const char* name;
        Role role;
        const char* alpha;
        const char* beta;
        std::optional<bool> holds;
        std::vector<std::string> calls;
        bool verified;
    } rows[] = {
        { "bitcoin funding there", Role::Taker, "ETH", "BTC", true, { "btc Redeem beta" }, true },
        { "bitcoin funding gone", Role::Taker, "ETH", "BTC", false, { "btc FundingGone beta" }, false },
        { "ether funding gone", Role::Taker, "BTC", "ETH", false, { "eth FundingGone beta" }, false },
        { "token funding there", Role::Taker, "BTC", "USDT", true, { "eth Redeem beta" }, true },
        { "token funding gone", Role::Taker, "BTC", "USDT", false, { "erc20 FundingGone beta" }, false },
        { "no answer", Role::Taker, "BTC", "ETH", std::nullopt, { "eth FundingGone beta" }, true },
        { "maker, alpha funding gone", Role::Maker, "BTC", "ETH", false, { "btc FundingGone alpha" }, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        calls_.clear();
        clock_.SetSecs(beforeMargin);
        fundingHolds_ = row.holds;
        Swap swap = AgreedSwap(row.role, row.alpha, row.beta);
        const bool taker = row.role == Role::Taker;
        BlockchainState& theirs = taker ? swap.beta_blockchain_state : swap.alpha_blockchain_state;
        Funded(swap.alpha_blockchain_state);
        Funded(swap.beta_blockchain_state);
        swap.state = State::ReadyForRedeem;
        const std::size_t entries = swap.logs.size();

        driver_.RunStep(ChainStep::Redeem, swap, { true, report_, false });

        EXPECT_EQ(calls_, row.calls);
        EXPECT_EQ(theirs.fund.verified, row.verified);
        EXPECT_EQ(theirs.fund.tx, "tx") << "the hash stays as the place to look";
        if (row.holds == true) {
            EXPECT_EQ(swap.state, State::Redeeming);
            continue;
        }
        EXPECT_EQ(swap.state, row.verified ? State::ReadyForRedeem : State::FundSucceed);
        EXPECT_EQ(swap.logs.size(), entries + (row.verified ? 0 : 1));
    }

    // The pass after a withdrawal looks for the funding again and sends no redeem.
    calls_.clear();
    fundingHolds_ = false;
    Swap swap = AgreedSwap(Role::Taker, "BTC", "ETH");
    Funded(swap.alpha_blockchain_state);
    Funded(swap.beta_blockchain_state);
    swap.SetAllowRedeemPermission("beta", true);
    Normal(swap);
    EXPECT_EQ(calls_, (std::vector<std::string> { "eth FundingGone beta", "eth FundVerify beta" }));
    EXPECT_FALSE(swap.beta_blockchain_state.fund.verified);
}

// One funding, one swap: a funding verify that verified the HTLC another swap was verified with
// first fails its swap as a wrong funding; the first swap keeps its verification however often it
// is verified again, and a funding at another place verifies its own swap.
TEST_F(SwapStepDriverTest, AFundingThatVerifiedOneSwapVerifiesNoOther)
{
    const auto verifyAt = [this](const std::string& id, const std::string& txid, std::int64_t vout) {
        Swap swap = AgreedSwap(Role::Maker, "BTC", "ETH");
        swap.id = id;
        Put(swap.alpha_blockchain_state, SwapStep::Fund, 0, false, txid);
        effect_ = [txid, vout](ChainStep, Swap& verified) {
            Put(verified.alpha_blockchain_state, SwapStep::Fund, 3, true, txid);
            verified.alpha_blockchain_state.htlc_location = BlockchainState::BtcLikeHtlcLocation { txid, "htlc", vout };
        };
        reports_.clear();
        driver_.RunStep(ChainStep::FundVerify, swap, { true, report_, false });
        return swap;
    };
    const std::string funding(64, 'a');
    const Swap first = verifyAt("first", funding, 0);
    EXPECT_TRUE(first.alpha_blockchain_state.fund.verified);
    EXPECT_FALSE(first.error_state);
    EXPECT_TRUE(reports_.empty());

    const Swap second = verifyAt("second", funding, 0);
    EXPECT_FALSE(second.alpha_blockchain_state.fund.verified);
    EXPECT_TRUE(second.alpha_blockchain_state.fund.tx.empty());
    EXPECT_TRUE(second.error_state);
    ASSERT_FALSE(second.logs.empty());
    EXPECT_EQ(second.logs.back().GetLog().toStdString(), "Taker funding of BTC verified another swap already");
    EXPECT_EQ(reports_, (std::vector<std::pair<peertopeer::protocol::SwapDataActionType, bool>> {
                            { peertopeer::protocol::fund_verify_action, false } }));

    EXPECT_TRUE(verifyAt("first", funding, 0).alpha_blockchain_state.fund.verified) << "verified again";
    EXPECT_TRUE(verifyAt("third", funding, 1).alpha_blockchain_state.fund.verified) << "another output";
    EXPECT_TRUE(verifyAt("fourth", std::string(64, 'b'), 0).alpha_blockchain_state.fund.verified);
}

// The rule outlives a restart: a swap that verified its funding before this run claims it at its
// first pass, normal or failed, and the funding then verifies no other swap.
TEST_F(SwapStepDriverTest, AFundingVerifiedBeforeARestartIsClaimedAtTheSwapsFirstPass)
{
    const std::string funding(64, 'a');
    for (const bool failed : { false, true }) {
        SCOPED_TRACE(failed ? "failed swap" : "running swap");
        swapprocessor::SwapStepDriver restarted { { &bitcoin_, &ether_, &erc20_ } };
        Swap before = AgreedSwap(Role::Maker, "BTC", "ETH");
        before.id = "before";
        before.error_state = failed;
        Put(before.alpha_blockchain_state, SwapStep::Fund, 3, true, funding);
        before.alpha_blockchain_state.htlc_location = BlockchainState::BtcLikeHtlcLocation { funding, "htlc", 0 };
        effect_ = nullptr;
        if (failed)
            restarted.ProcessSwapError(false, before, report_);
        else
            restarted.ProcessSwapNormal(true, before, report_);
        EXPECT_TRUE(before.alpha_blockchain_state.fund.verified);

        Swap after = AgreedSwap(Role::Maker, "BTC", "ETH");
        after.id = "after";
        Put(after.alpha_blockchain_state, SwapStep::Fund, 0, false, funding);
        effect_ = [&funding](ChainStep, Swap& verified) {
            Put(verified.alpha_blockchain_state, SwapStep::Fund, 3, true, funding);
            verified.alpha_blockchain_state.htlc_location = BlockchainState::BtcLikeHtlcLocation { funding, "htlc", 0 };
        };
        restarted.RunStep(ChainStep::FundVerify, after, { true, report_, false });
        EXPECT_FALSE(after.alpha_blockchain_state.fund.verified);
        EXPECT_TRUE(after.error_state);
    }
}

// A maker back after a restart looks for the secret at its first pass, however recent the scan
// its record holds: the taker may have redeemed meanwhile. A scan that could not ask (its server
// not reached yet, right after an unlock) records nothing, and the look stays due. Only the
// scans the driver made itself keep the interval, until the gate closes; opened again, it looks
// at once again.
TEST_F(SwapStepDriverTest, AScanTheRecordHoldsFromBeforeDoesNotHoldBackTheFirstLook)
{
    Swap swap = AgreedSwap(Role::Maker, "BTC", "ETH");
    Funded(swap.alpha_blockchain_state);
    Funded(swap.beta_blockchain_state);
    swap.SetLastScanTime("beta", "redeem", clock_.Secs() - 30);
    // The worker records a scan once its chain answered, as the real ones do.
    bool reached = false;
    effect_ = [&](ChainStep step, Swap& scanned) {
        if (step != ChainStep::RedeemScan)
            return;
        if (!reached)
            throw core::NotConnected("bitcoin observer is not connected");
        scanned.SetLastScanTime("beta", "redeem", clock_.Secs());
    };
    const struct {
        const char* name;
        std::function<void(Swap&)> change;
        std::vector<std::string> calls;
    } passes[] = {
        { "the first pass after the restart, its server not reached yet", [](Swap&) {}, { "eth RedeemScan beta now" } },
        { "the server reached", [&](Swap&) { reached = true; }, { "eth RedeemScan beta now" } },
        { "a pass after the driver's own scan", [](Swap&) {}, { "eth RedeemScan beta" } },
        { "the taker's funding withdrawn closes the gate", [](Swap& s) { s.WithdrawFundVerified(); },
            { "btc FundVerify alpha" } },
        { "verified again, the gate opens", [](Swap& s) { Funded(s.alpha_blockchain_state); },
            { "eth RedeemScan beta now" } },
    };
    for (const auto& pass : passes) {
        SCOPED_TRACE(pass.name);
        pass.change(swap);
        calls_.clear();
        Normal(swap);
        EXPECT_EQ(calls_, pass.calls);
        clock_.AdvanceSecs(1);
    }
}

// A step whose worker throws is logged and goes no further; the steps after it in the pass,
// the refund above all, still run.
TEST_F(SwapStepDriverTest, AThrowingStepLeavesTheRestOfThePassToRun)
{
    Swap swap = MakerSeeingBetaRedeemed();
    clock_.SetSecs(test::kBetaExpiry + 61);
    effect_ = [](ChainStep step, Swap&) {
        if (step != ChainStep::Refund)
            throw std::runtime_error("no answer");
    };

    EXPECT_NO_THROW(Normal(swap));

    EXPECT_EQ(calls_, (std::vector<std::string> { "eth RedeemScan beta now", "eth RedeemVerify beta", "eth Refund beta" }));
    EXPECT_EQ(swap.state, State::Refunding);
}

// A step that finds its server not connected is tried again at the next pass and logs no
// warning or error: the server's observer tells the outage once, where a line per pass and
// step would flood the log. Any other failure of a step is still an error.
TEST_F(SwapStepDriverTest, AStepWhoseServerIsNotConnectedLeavesTheTellingToTheOutage)
{
    test::LogCapture logs(log::warning);
    Swap swap = MakerSeeingBetaRedeemed();
    effect_ = [](ChainStep step, Swap&) {
        if (step == ChainStep::RedeemScan)
            throw core::NotConnected("ethereum observer is not connected");
        if (step == ChainStep::RedeemVerify)
            throw std::runtime_error("no answer");
    };

    for (int pass = 0; pass < 3; ++pass) {
        Normal(swap);
        clock_.AdvanceSecs(1);
    }

    const QStringList lines = logs.Lines("swaps.log");
    EXPECT_EQ(lines.filter("not connected").size(), 0) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("ERROR").filter("no answer").size(), 3) << lines.join('\n').toStdString();
}

// The swaps' stop gives up the network waits of the steps under way: a step that fails for that
// failed because the user asked for the stop, and logs no error. The same failure without a stop
// is an error.
TEST_F(SwapStepDriverTest, AStepGivenUpByTheStopLogsNoError)
{
    Swap swap = MakerSeeingBetaRedeemed();
    effect_ = [](ChainStep step, Swap&) {
        if (step == ChainStep::RedeemScan)
            throw core::Error(core::Error::kNoAnswer, "abandoned");
    };
    for (const bool stopped : { true, false }) {
        SCOPED_TRACE(stopped ? "the stop gave the wait up" : "no stop");
        test::LogCapture logs(log::warning);
        const auto mark = std::make_shared<common::Abandonment>();
        const common::Abandonment::Scope marked(mark);
        if (stopped)
            mark->Abandon();
        Normal(swap);
        clock_.AdvanceSecs(1);
        EXPECT_EQ(logs.Lines("swaps.log").filter("ERROR").size(), stopped ? 0 : 1)
            << logs.Lines("swaps.log").join('\n').toStdString();
    }
}

// Coins go into an HTLC only while the swap can still complete, that is while the taker could
// still redeem beta: more than the redeem margin before the beta expiry. The first funding and a
// new one after a funding given up alike; later the swap fails with one entry and a failed
// funding report. Its error path then only sends again what was noted before: a funding whose
// broadcast answer was lost keeps the swap open, one that can never be mined closes it.
TEST_F(SwapStepDriverTest, AFundingIsMadeOnlyWhileTheSwapCanStillComplete)
{
    const std::int64_t lastMoment = test::kBetaExpiry - Swap::kTakerRedeemMarginSecs - 1;
    const auto none = [](Swap&) {};
    const auto alphaVerified = [](Swap& swap) { Funded(swap.alpha_blockchain_state); };
    // A maker's beta funding, noted and sent, that never confirmed; the lookup finds it gone.
    const auto makerFundingNoted = [](Swap& swap) {
        Funded(swap.alpha_blockchain_state);
        Put(swap.beta_blockchain_state, SwapStep::Deploy, 1, true, "null");
        Put(swap.beta_blockchain_state, SwapStep::Fund, 0, false, "f1");
        swap.AppendTxInfo("beta", "fund", { { "hash", "f1" } });
    };
    const auto givenUp = [](ChainStep step, Swap& swap) {
        if (step == ChainStep::FundConfirm)
            swap.beta_blockchain_state.fund.tx.clear();
    };
    const char* takerLate = "Taker BTC funding not sent: too close to the expiry for the swap to complete";
    const char* makerLate = "Maker BTC funding not sent: too close to the expiry for the swap to complete";
    const struct {
        // The normal pass; a late funding fails the swap, and its error path's pass follows.
        test::PassRow pass;
        std::vector<std::string> errorCalls = {};
        State errorState = State::Error;
    } rows[] = {
        { { "taker, first funding at the last moment", Role::Taker, "BTC", "ETH", none, lastMoment, {},
            { "btc Fund alpha" }, State::Funding } },
        { { "taker, first funding inside the margin", Role::Taker, "BTC", "ETH", none, lastMoment + 1, {}, {},
            State::FundFailed, takerLate } },
        { { "ether taker inside the margin", Role::Taker, "ETH", "BTC", none, lastMoment + 1, {}, {}, State::FundFailed,
            "Taker ETH funding not sent: too close to the expiry for the swap to complete" } },
        { { "maker, alpha verified, at the last moment", Role::Maker, "ETH", "BTC", alphaVerified, lastMoment, {},
            { "btc Fund beta" }, State::Funding } },
        { { "maker, alpha verified, inside the margin", Role::Maker, "ETH", "BTC", alphaVerified, lastMoment + 1, {}, {},
            State::FundFailed, makerLate } },
        { { "maker's given-up funding replaced at the last moment", Role::Maker, "ETH", "BTC", makerFundingNoted,
            lastMoment, givenUp, { "btc FundConfirm beta", "btc Fund beta" }, State::Funding } },
        { { "maker's given-up funding, unminable, past its expiry: the swap closes", Role::Maker, "ETH", "BTC",
              makerFundingNoted, test::kBetaExpiry + 600, givenUp, { "btc FundConfirm beta" }, State::FundFailed,
              makerLate },
            { "btc ResendFunding f1" } },
        { { "maker's given-up funding sent again inside the margin: the swap waits for it", Role::Maker, "ETH", "BTC",
              makerFundingNoted, lastMoment + 1, givenUp, { "btc FundConfirm beta" }, State::FundFailed, makerLate,
              { { "f1", 0 } } },
            { "btc ResendFunding f1" }, State::FundFailed },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pass.name);
        Swap swap = Arrange(row.pass, false);
        const BlockchainState& own = row.pass.role == Role::Taker ? swap.alpha_blockchain_state : swap.beta_blockchain_state;

        Normal(swap);

        ExpectPassed(row.pass, swap);
        const bool late = row.pass.state == State::FundFailed;
        EXPECT_EQ(swap.error_state, late);
        if (!late) {
            EXPECT_TRUE(reports_.empty());
            continue;
        }
        EXPECT_TRUE(own.fund.tx.empty());
        EXPECT_EQ(reports_, (std::vector<std::pair<peertopeer::protocol::SwapDataActionType, bool>> {
                                { peertopeer::protocol::fund_exec_action, false } }));

        calls_.clear();
        Error(swap);
        EXPECT_EQ(calls_, row.errorCalls);
        EXPECT_EQ(swap.state, row.errorState);
        EXPECT_TRUE(own.fund.tx.empty()) << "no new funding on the error path";
    }
}

// One time-lock check: the swap, the time; the failure text when it fails.
struct TimelockRow {
    const char* name;
    std::function<void(Swap&)> setup;
    std::int64_t now;
    std::optional<std::string> failure;
};

TEST_F(SwapStepDriverTest, TheTimelockCheckFailsShortDurationsAndSidesNotFundedByTheFirstExpiry)
{
    const auto taker = [](Swap&) {};
    const auto takerFunded = [](Swap& swap) { Funded(swap.alpha_blockchain_state); };
    const auto bothFunded = [](Swap& swap) {
        Funded(swap.alpha_blockchain_state);
        Funded(swap.beta_blockchain_state);
    };
    const std::int64_t early = test::kCreated + 1000;
    const std::int64_t expiry = test::kBetaExpiry;
    const TimelockRow rows[] = {
        { "alpha duration 300 passes", [](Swap& swap) { swap.communication.alpha_timelock_duration_secs = 300; },
            early, std::nullopt },
        { "alpha duration 299 fails", [](Swap& swap) { swap.communication.alpha_timelock_duration_secs = 299; }, early,
            "Taker timelock is less than allowed limit (300 secs)" },
        { "beta duration 300 passes", [](Swap& swap) { swap.communication.beta_timelock_duration_secs = 300; }, early,
            std::nullopt },
        { "beta duration 299 fails", [](Swap& swap) { swap.communication.beta_timelock_duration_secs = 299; }, early,
            "Maker timelock is less than allowed limit (300 secs)" },
        { "a taker not deployed a second before the first expiry", taker, expiry - 1, std::nullopt },
        { "a taker not deployed at the first expiry", taker, expiry,
            "Taker deploying was not completed until closest expiration time" },
        { "a taker with the marker but no funding a second before", [](Swap& swap) {
             Put(swap.alpha_blockchain_state, SwapStep::Deploy, 1, true, "null");
         },
            expiry - 1, std::nullopt },
        { "a taker with the marker but no funding at the first expiry", [](Swap& swap) {
             Put(swap.alpha_blockchain_state, SwapStep::Deploy, 1, true, "null");
         },
            expiry, "Taker funding was not completed until closest expiration time" },
        { "no report from the maker at the first expiry", takerFunded, expiry,
            "Maker deploying was not completed until closest expiration time" },
        { "the maker deployed but did not fund by the first expiry", [](Swap& swap) {
             Funded(swap.alpha_blockchain_state);
             Put(swap.beta_blockchain_state, SwapStep::Deploy, 1, true, "null");
         },
            expiry, "Maker funding was not completed until closest expiration time" },
        { "both funded past both expiries", bothFunded, test::kAlphaExpiry + 1, std::nullopt },
    };
    for (const TimelockRow& row : rows) {
        SCOPED_TRACE(row.name);
        calls_.clear();
        reports_.clear();
        clock_.SetSecs(row.now);
        Swap swap = AgreedSwap(Role::Taker, "BTC", "ETH");
        row.setup(swap);
        const Swap before = swap;

        // The check alone: a normal pass would go on to the funding, which has a rule of its own
        // close to the expiry.
        swapprocessor::SwapStepDriver::ProcessSwapTimelock(swap, report_);

        if (!row.failure) {
            EXPECT_FALSE(swap.error_state);
            EXPECT_TRUE(reports_.empty());
            continue;
        }
        EXPECT_TRUE(swap.error_state);
        ASSERT_EQ(swap.logs.size(), 1u);
        EXPECT_EQ(swap.logs[0].GetLog().toStdString(), *row.failure);
        EXPECT_EQ(swap.logs[0].GetState(), peertopeer::SwapLog::Problem);
        EXPECT_EQ(swap.logs[0].GetTimestamp().toSecsSinceEpoch(), row.now);
        EXPECT_EQ(swap.state, before.state);
        EXPECT_EQ(reports_, (std::vector<std::pair<peertopeer::protocol::SwapDataActionType, bool>> {
                                { peertopeer::protocol::timelock_verify_action, false } }));
        // A failed swap is left to its error path.
        Normal(swap);
        EXPECT_TRUE(calls_.empty());
        EXPECT_EQ(swap.logs.size(), 1u);
        EXPECT_EQ(reports_.size(), 1u);
    }
}

} // namespace swap_step_driver_test
