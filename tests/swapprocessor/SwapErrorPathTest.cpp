#include "StepDriverFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace swap_error_path_test {

using namespace kalvren;
using peertopeer::Swap;
using peertopeer::SwapStep;
using swapprocessor::ChainStep;
using Role = Swap::Role;
using State = Swap::State;

using SwapErrorPathTest = test::StepDriverFixture;

// The fake's answer for one step: what it leaves on the swap.
std::function<void(ChainStep, Swap&)> On(ChainStep step, std::function<void(Swap&)> change)
{
    return [step, change](ChainStep called, Swap& swap) {
        if (called == step)
            change(swap);
    };
}

// The fakes' answers for two steps.
std::function<void(ChainStep, Swap&)> Both(
    std::function<void(ChainStep, Swap&)> first, std::function<void(ChainStep, Swap&)> second)
{
    return [first, second](ChainStep called, Swap& swap) {
        first(called, swap);
        second(called, swap);
    };
}

TEST_F(SwapErrorPathTest, EachRecordedSituationGetsItsStepAndState)
{
    const std::int64_t early = test::kCreated + 1000;
    const std::int64_t alphaRefundable = test::kAlphaExpiry + 61;
    const auto takerFunded = [](Swap& swap) { Funded(swap.alpha_blockchain_state); };
    const auto makerFunded = [](Swap& swap) { Funded(swap.beta_blockchain_state); };
    const auto and_ = [](std::function<void(Swap&)> first, std::function<void(Swap&)> second) {
        return [first, second](Swap& swap) {
            first(swap);
            second(swap);
        };
    };
    const auto alpha = [](SwapStep step, std::int32_t conf, bool verified = false) {
        return [=](Swap& swap) { Put(swap.alpha_blockchain_state, step, conf, verified); };
    };
    const auto beta = [](SwapStep step, std::int32_t conf, bool verified = false) {
        return [=](Swap& swap) { Put(swap.beta_blockchain_state, step, conf, verified); };
    };
    const auto learnSecret = [](Swap& swap) { swap.communication.secret_plain = test::kSecret; };
    const auto giveUp = [](SwapStep step) {
        return [step](Swap& swap) { peertopeer::ProgressOf(swap.alpha_blockchain_state, step).tx = ""; };
    };
    // A taker whose funding was given up after its tenth try; its two broadcasts are recorded.
    const auto fundingGivenUp = [](Swap& swap) {
        Put(swap.alpha_blockchain_state, SwapStep::Deploy, 1, true, "null");
        swap.alpha_blockchain_state.fund.tx_try_count = 10;
        swap.AppendTxInfo("alpha", "fund", { { "hash", "f1" } });
        swap.AppendTxInfo("alpha", "fund", { { "hash", "f2" } });
    };
    // Our funding was mined, then the refund found it gone from the chain.
    const auto fundingLost = [](Swap& swap) {
        Funded(swap.alpha_blockchain_state);
        swap.AppendTxInfo("alpha", "fund", { { "hash", "tx" } });
        swap.LoseFunding();
    };

    // Both sides funded, each checked on its chain by its owner's peer.
    const auto bothFunded = [](Swap& swap) {
        Funded(swap.alpha_blockchain_state);
        Funded(swap.beta_blockchain_state);
    };
    const auto throws = [](Swap&) { throw std::runtime_error("no answer"); };
    // The taker's redeem of beta was noted before its broadcast, and the node refused it again
    // after dropping it: the note was moved aside and no redeem is recorded.
    const auto redeemNotedThenRefused = [](Swap& swap) {
        swap.AppendTxInfo("beta", "redeem", { { "hash", "r1" } });
        swap.RemoveLastTxInfo("beta", "redeem");
    };
    const std::int64_t betaRefundable = test::kBetaExpiry + 61;

    const test::PassRow rows[] = {
        // Our own redeem.
        { "own redeem confirmed: finished", Role::Taker, "BTC", "ETH", and_(takerFunded, beta(SwapStep::Redeem, 2, true)),
            early, {}, {}, State::Error, "Finished" },
        { "own redeem unconfirmed: confirmed without a report", Role::Taker, "BTC", "ETH",
            and_(takerFunded, beta(SwapStep::Redeem, 0)), early,
            On(ChainStep::RedeemConfirm, beta(SwapStep::Redeem, 1, true)), { "eth RedeemConfirm beta quiet" },
            State::RedeemSucceed },
        { "own redeem still unconfirmed", Role::Taker, "BTC", "ETH", and_(takerFunded, beta(SwapStep::Redeem, 0)),
            early, {}, { "eth RedeemConfirm beta quiet" }, State::Redeeming },
        // The peer's redeem of our HTLC: a claim until our own lookup shows it.
        { "taker: a redeem of alpha the maker only claims is checked, and beta is not redeemed on its word",
            Role::Taker, "BTC", "ETH", and_(bothFunded, alpha(SwapStep::Redeem, 1)), early, {},
            { "btc RedeemVerify alpha quiet" }, State::ReadyForRefund },
        { "taker: a claimed redeem of alpha keeps nothing from the refund after its expiry", Role::Taker, "BTC", "ETH",
            and_(bothFunded, alpha(SwapStep::Redeem, 5)), alphaRefundable, {},
            { "btc RedeemVerify alpha quiet", "btc Refund alpha quiet" }, State::Refunding },
        { "taker: the maker's redeem of alpha seen on the chain, so the taker redeems beta", Role::Taker, "BTC", "ETH",
            and_(bothFunded, alpha(SwapStep::Redeem, 1)), early,
            On(ChainStep::RedeemVerify, alpha(SwapStep::Redeem, 1, true)),
            { "btc RedeemVerify alpha quiet", "eth Redeem beta quiet" }, State::Redeeming },
        { "taker: with the secret public, beta is redeemed inside the redeem margin too", Role::Taker, "BTC", "ETH",
            and_(bothFunded, alpha(SwapStep::Redeem, 1, true)), test::kBetaExpiry - 60, {}, { "eth Redeem beta quiet" },
            State::Redeeming },
        { "taker: its redeem of beta noted, then moved aside: beta is redeemed again inside the margin", Role::Taker,
            "BTC", "ETH", and_(bothFunded, redeemNotedThenRefused), test::kBetaExpiry - 60, {}, { "eth Redeem beta quiet" },
            State::Redeeming },
        { "taker: its redeem of beta moved aside and beta expired: it waits for alpha's refund", Role::Taker, "BTC",
            "ETH", and_(bothFunded, redeemNotedThenRefused), test::kBetaExpiry, {}, {}, State::ReadyForRefund },
        { "taker: its redeem of beta moved aside and beta expired: alpha is refunded after its expiry", Role::Taker,
            "BTC", "ETH", and_(bothFunded, redeemNotedThenRefused), alphaRefundable, {}, { "btc Refund alpha quiet" },
            State::Refunding },
        { "taker: the maker's redeem seen, beta not verified: beta's funding is checked, nothing redeemed", Role::Taker,
            "BTC", "ETH", and_(and_(takerFunded, beta(SwapStep::Fund, 9)), alpha(SwapStep::Redeem, 1, true)), early, {},
            { "eth FundVerify beta quiet" }, State::ReadyForDeploy },
        { "taker: the maker's redeem seen and beta never named: nothing left, finished", Role::Taker, "BTC", "ETH",
            and_(takerFunded, alpha(SwapStep::Redeem, 1, true)), early, {}, {}, State::Error, "Finished" },
        { "maker: the taker's reported redeem, checked on the chain, gives the secret; alpha is redeemed", Role::Maker,
            "BTC", "ETH", and_(bothFunded, beta(SwapStep::Redeem, 1)), early,
            On(ChainStep::RedeemVerify, and_(learnSecret, beta(SwapStep::Redeem, 1, true))),
            { "eth RedeemScan beta now quiet", "eth RedeemVerify beta quiet", "btc Redeem alpha quiet" },
            State::Redeeming },
        { "maker: the scan finds the redeem, its check gives the secret; alpha is redeemed", Role::Maker, "BTC", "ETH",
            bothFunded, early,
            Both(On(ChainStep::RedeemScan, beta(SwapStep::Redeem, 1)),
                On(ChainStep::RedeemVerify, and_(learnSecret, beta(SwapStep::Redeem, 1, true)))),
            { "eth RedeemScan beta now quiet", "eth RedeemVerify beta quiet", "btc Redeem alpha quiet" },
            State::Redeeming },
        { "maker: a claimed redeem of beta is looked for and checked; the maker waits for its refund", Role::Maker,
            "BTC", "ETH", and_(bothFunded, beta(SwapStep::Redeem, 7)), early, {},
            { "eth RedeemScan beta now quiet", "eth RedeemVerify beta quiet" }, State::ReadyForRefund },
        { "maker: a claimed redeem of beta and a claimed refund of alpha end nothing; beta is refunded after its expiry",
            Role::Maker, "BTC", "ETH",
            and_(and_(bothFunded, beta(SwapStep::Redeem, 1)), alpha(SwapStep::Refund, 1, true)), betaRefundable, {},
            { "eth RedeemScan beta now quiet", "eth RedeemVerify beta quiet", "eth Refund beta quiet" },
            State::Refunding },
        { "maker: lookups that throw keep nothing from the refund", Role::Maker, "BTC", "ETH",
            and_(bothFunded, beta(SwapStep::Redeem, 1)), betaRefundable,
            Both(On(ChainStep::RedeemScan, throws), On(ChainStep::RedeemVerify, throws)),
            { "eth RedeemScan beta now quiet", "eth RedeemVerify beta quiet", "eth Refund beta quiet" },
            State::Refunding },
        // Our refund.
        { "maker's refund confirmed without the taker's acknowledgement: finished", Role::Maker, "BTC", "ETH",
            and_(and_(beta(SwapStep::Deploy, 1, true), beta(SwapStep::Fund, 3)), beta(SwapStep::Refund, 1, true)),
            early, {}, {}, State::Error, "Finished" },
        { "own refund unconfirmed: confirmed", Role::Taker, "BTC", "ETH", and_(takerFunded, alpha(SwapStep::Refund, 0)),
            alphaRefundable, On(ChainStep::RefundConfirm, alpha(SwapStep::Refund, 1, true)),
            { "btc RefundConfirm alpha quiet" }, State::RefundSucceed },
        { "own refund given up", Role::Taker, "BTC", "ETH", and_(takerFunded, alpha(SwapStep::Refund, 0)),
            alphaRefundable, On(ChainStep::RefundConfirm, giveUp(SwapStep::Refund)), { "btc RefundConfirm alpha quiet" },
            State::RefundFailed },
        { "taker: 60 s after its expiry it still waits for the refund", Role::Taker, "BTC", "ETH", takerFunded,
            test::kAlphaExpiry + 60, {}, {}, State::ReadyForRefund },
        { "taker: 61 s after its expiry it refunds", Role::Taker, "BTC", "ETH", takerFunded, alphaRefundable, {},
            { "btc Refund alpha quiet" }, State::Refunding },
        { "maker waiting for its refund scans at every pass", Role::Maker, "BTC", "ETH", makerFunded, early, {},
            { "eth RedeemScan beta now quiet" }, State::ReadyForRefund },
        { "maker whose scan finds the taker's redeem redeems instead of refunding", Role::Maker, "BTC", "USDT",
            bothFunded, betaRefundable,
            Both(On(ChainStep::RedeemScan, beta(SwapStep::Redeem, 1)),
                On(ChainStep::RedeemVerify, and_(learnSecret, beta(SwapStep::Redeem, 1, true)))),
            { "eth RedeemScan beta now quiet", "eth RedeemVerify beta quiet", "btc Redeem alpha quiet" },
            State::Redeeming },
        // Not funded.
        { "funding unconfirmed: confirmed", Role::Taker, "BTC", "ETH",
            and_(alpha(SwapStep::Deploy, 1, true), alpha(SwapStep::Fund, 0)), early,
            On(ChainStep::FundConfirm, alpha(SwapStep::Fund, 1)), { "btc FundConfirm alpha quiet" },
            State::FundSucceed },
        { "funding still unconfirmed", Role::Taker, "BTC", "ETH",
            and_(alpha(SwapStep::Deploy, 1, true), alpha(SwapStep::Fund, 0)), early, {}, { "btc FundConfirm alpha quiet" },
            State::Funding },
        { "funding given up", Role::Taker, "BTC", "ETH", and_(alpha(SwapStep::Deploy, 1, true), alpha(SwapStep::Fund, 0)),
            early, On(ChainStep::FundConfirm, giveUp(SwapStep::Fund)), { "btc FundConfirm alpha quiet" },
            State::FundFailed },
        { "token deploy unconfirmed: confirmed", Role::Maker, "BTC", "USDT", beta(SwapStep::Deploy, 0), early,
            On(ChainStep::DeployConfirm, beta(SwapStep::Deploy, 1, true)), { "erc20 DeployConfirm beta quiet" },
            State::DeploySucceed },
        { "token deploy still unconfirmed", Role::Maker, "BTC", "USDT", beta(SwapStep::Deploy, 0), early, {},
            { "erc20 DeployConfirm beta quiet" }, State::Deploying },
        { "never deployed: finished", Role::Taker, "BTC", "ETH", [](Swap&) {}, early, {}, {}, State::Error, "Finished" },
        { "deployed, never funded: finished", Role::Taker, "BTC", "ETH", alpha(SwapStep::Deploy, 1, true), early, {}, {},
            State::Error, "Finished" },
        // Fundings given up after their tries.
        { "a given-up funding that confirmed late is refunded", Role::Taker, "BTC", "ETH", fundingGivenUp,
            alphaRefundable, {}, { "btc ResendFunding f1", "btc ResendFunding f2", "btc Refund alpha quiet" },
            State::Refunding, nullptr, { { "f2", 2 } } },
        { "a given-up funding still waiting to be mined keeps the swap open", Role::Taker, "BTC", "ETH", fundingGivenUp,
            alphaRefundable, {}, { "btc ResendFunding f1", "btc ResendFunding f2" }, State::ReadyForDeploy, nullptr,
            { { "f1", 0 } } },
        { "given-up fundings that can never be mined: finished", Role::Taker, "BTC", "ETH", fundingGivenUp,
            alphaRefundable, {}, { "btc ResendFunding f1", "btc ResendFunding f2" }, State::Error, "Finished" },
        // A funding that left the chain after it was mined.
        { "a lost funding mined again is refunded", Role::Taker, "BTC", "ETH", fundingLost, alphaRefundable, {},
            { "btc ResendFunding tx", "btc Refund alpha quiet" }, State::Refunding, nullptr, { { "tx", 1 } } },
        { "a lost funding sent again keeps the swap open", Role::Taker, "BTC", "ETH", fundingLost, alphaRefundable, {},
            { "btc ResendFunding tx" }, State::ReadyForDeploy, nullptr, { { "tx", 0 } } },
        { "a lost funding that can never be mined: finished", Role::Taker, "BTC", "ETH", fundingLost, alphaRefundable,
            {}, { "btc ResendFunding tx" }, State::Error, "Finished" },
    };
    for (const test::PassRow& row : rows)
        Check(row, true);
}

TEST_F(SwapErrorPathTest, ALateFundingBecomesTheSidesFundingAgain)
{
    Swap swap = AgreedSwap(Role::Maker, "BTC", "USDT");
    swap.error_state = true;
    Put(swap.beta_blockchain_state, SwapStep::Deploy, 1, true);
    swap.beta_blockchain_state.fund.tx_try_count = 10;
    swap.AppendTxInfo("beta", "fund", { { "hash", "f1" } });
    confirmations_ = { { "f1", 4 } };

    Error(swap);

    EXPECT_EQ(swap.beta_blockchain_state.fund.tx, "f1");
    EXPECT_EQ(swap.beta_blockchain_state.fund.tx_conf, 4);
    // Before its expiry the maker waits for the refund and watches its HTLC meanwhile.
    EXPECT_EQ(calls_, (std::vector<std::string> { "erc20 ResendFunding f1", "eth RedeemScan beta now quiet" }));
    EXPECT_EQ(swap.state, State::ReadyForRefund);
}

TEST_F(SwapErrorPathTest, AMakerKeepsLookingPassAfterPassUntilTheChainShowsTheRedeem)
{
    Swap swap = AgreedSwap(Role::Maker, "BTC", "ETH");
    swap.error_state = true;
    Funded(swap.alpha_blockchain_state);
    Funded(swap.beta_blockchain_state);
    Put(swap.beta_blockchain_state, SwapStep::Redeem, 1);

    for (int pass = 0; pass < 3; ++pass)
        Error(swap);

    EXPECT_EQ(calls_.size(), 6u);
    EXPECT_TRUE(swap.logs.empty());
    EXPECT_FALSE(swap.IsFinishedState());

    // The check shows the redeem at last, with the secret: alpha is redeemed.
    effect_ = On(ChainStep::RedeemVerify, [](Swap& swap) {
        swap.communication.secret_plain = test::kSecret;
        swap.beta_blockchain_state.redeem.verified = true;
    });
    calls_.clear();
    Error(swap);
    EXPECT_EQ(calls_, (std::vector<std::string> { "eth RedeemScan beta now quiet", "eth RedeemVerify beta quiet",
                          "btc Redeem alpha quiet" }));
    EXPECT_EQ(swap.state, State::Redeeming);
}

TEST_F(SwapErrorPathTest, ASwapWithoutTheErrorFlagIsLeftAlone)
{
    Swap swap = AgreedSwap(Role::Taker, "BTC", "ETH");
    const Swap before = swap;
    Error(swap);
    EXPECT_EQ(swap, before);
    EXPECT_TRUE(calls_.empty());
}

} // namespace swap_error_path_test
