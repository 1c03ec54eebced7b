/*
 * Pins down how a swap takes in a report from the other party through Swap::SwapDataReceived.
 * Fresh builds the receiving party's swap, and Report copies its two chain states into a bare swap
 * where a lambda edits them into what the peer claims. The call takes an action, a success flag
 * and that report; the tests then look at the receiving swap's chain states, processed actions,
 * log, permissions and error flag. Roles decide ownership throughout: the taker funds alpha and
 * redeems beta, the maker funds beta and redeems alpha.
 */
#include "SwapSamples.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <functional>

namespace swap_data_apply_test {

namespace protocol = kalvren::peertopeer::protocol;
using kalvren::peertopeer::BlockchainState;
using kalvren::peertopeer::Swap;
using kalvren::peertopeer::SwapLog;
using Outcome = Swap::SwapDataOutcome;

const char kBtcTx[] = "4e0c9a7b1f3d5e2a6b8c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c";
const char kBtcTx2[] = "1111111111111111111111111111111111111111111111111111111111111111";
const char kEthTx[] = "0x9f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0";
const char kEthTx2[] = "0x2222222222222222222222222222222222222222222222222222222222222222";
const char kContract[] = "0x5b38da6a701c568545dcfcb03fcb875f56beddc4";

// A BTC (alpha) for ETH (beta) swap of `role` with agreed terms and no chain step yet.
Swap Fresh(Swap::Role role)
{
    Swap swap = kalvren::test::GoldenSwap();
    swap.role = role;
    swap.state = Swap::State::ReadyForDeploy;
    swap.alpha_blockchain_state = {};
    swap.beta_blockchain_state = {};
    // A default chain state holds the BTC form of the location, so the ETH side needs its own form
    // put back by hand.
    swap.beta_blockchain_state.htlc_location = BlockchainState::EthLikeHtlcLocation {};
    // An action already recorded here would be answered with Repeated, and leftover entries would
    // upset the tests that expect an empty log or exactly one entry.
    swap.processed_actions.clear();
    swap.logs.clear();
    swap.permissions_data = nullptr;
    return swap;
}

// What the peer reports: the receiver's own view of the chains, changed by `change`.
template <typename Change> Swap Report(const Swap& receiver, Change change)
{
    // Apart from the id and the chain states the peer's swap keeps its defaults, so the role that
    // words a log entry or picks a side has to come from the receiver.
    Swap peer;
    peer.id = receiver.id;
    // A field the lambda leaves alone carries no news, because it equals what the receiver already
    // holds. The copies must precede the lambda, or they would overwrite its edits.
    peer.alpha_blockchain_state = receiver.alpha_blockchain_state;
    peer.beta_blockchain_state = receiver.beta_blockchain_state;
    change(peer.alpha_blockchain_state, peer.beta_blockchain_state);
    return peer;
}

TEST(SwapDataApplyTest, AnActionIsAppliedOncePerRole)
{
    Swap taker = Fresh(Swap::Role::Taker);
    const Swap funded = Report(taker, [](BlockchainState&, BlockchainState& beta) { beta.fund.tx = kEthTx; });
    ASSERT_EQ(taker.SwapDataReceived(protocol::fund_exec_action, true, funded), Outcome::Applied);
    // A taker files the peer's action under key 1; a maker uses key 2, as the finished swap
    // further down shows.
    EXPECT_EQ(taker.processed_actions.at(1), (std::set<protocol::SwapDataActionType> { protocol::fund_exec_action }));
    const Swap afterFirst = taker;

    // The second report says the same action failed, and names a deploy hash. Being a repeat, its
    // failure must not raise the error flag.
    const Swap other = Report(taker, [](BlockchainState&, BlockchainState& beta) { beta.deploy.tx = kEthTx2; });
    EXPECT_EQ(taker.SwapDataReceived(protocol::fund_exec_action, false, other), Outcome::Repeated);
    EXPECT_EQ(taker.beta_blockchain_state.deploy.tx, kEthTx2) << "a repeat still names where to look";
    // The renamed deploy hash is the one permitted difference. Setting it back to its earlier
    // value lets a single whole-swap comparison cover everything else.
    taker.beta_blockchain_state.deploy.tx = afterFirst.beta_blockchain_state.deploy.tx;
    EXPECT_TRUE(taker == afterFirst) << "a repeat sets no error and writes no entry";
}

TEST(SwapDataApplyTest, PeerStepsFillWhatIsMissingAndNeverMoveBack)
{
    Swap taker = Fresh(Swap::Role::Taker);
    auto& own = taker.beta_blockchain_state; // the maker's side
    own.fund.tx = "null";
    own.deploy.tx = kEthTx;
    own.fund.tx_try_count = 3;
    own.fund.tx_time = 500;
    // Each value set here differs from the one the taker holds, so a check shows which side won:
    // the try count is 1 against 3, the fund time 900 against 500, and the confirmations 4 against
    // 0.
    const Swap peer = Report(taker, [](BlockchainState&, BlockchainState& beta) {
        beta.fund.tx = kEthTx2;
        beta.deploy.tx = kEthTx2;
        beta.refund.tx = "null";
        beta.fund.tx_try_count = 1;
        beta.fund.tx_time = 900;
        beta.fund.tx_conf = 4;
        beta.htlc_location = BlockchainState::EthLikeHtlcLocation { kEthTx2, kEthTx2, kContract };
    });
    ASSERT_EQ(taker.SwapDataReceived(protocol::fund_exec_action, true, peer), Outcome::Applied);
    EXPECT_EQ(own.fund.tx, kEthTx2) << "\"null\" is unset";
    EXPECT_EQ(own.deploy.tx, kEthTx2) << "a hash our lookups have not settled takes the newer name";
    EXPECT_EQ(own.refund.tx, "") << "\"null\" fills nothing";
    EXPECT_EQ(own.fund.tx_try_count, 3);
    EXPECT_EQ(own.fund.tx_time, 500) << "times and counts of the peer's steps are this party's lookups'";
    EXPECT_EQ(own.fund.tx_conf, 0);
    EXPECT_EQ(own.htlc_location, BlockchainState::HtlcLocation { BlockchainState::EthLikeHtlcLocation {} })
        << "the peer's HTLC location is never taken: the funding check reads it from the chain";
    EXPECT_EQ(taker.logs.back().GetLog(), QString("Maker funded his ETH, tx hash: ") + kEthTx2);
}

// A lie sent first must not keep the true report from naming the real transaction: until this
// party's own lookups settled the peer's step, a later report, a repeat of the same action too,
// names another one to look at. Once they settled it, nothing the peer says moves it.
TEST(SwapDataApplyTest, APeerHashIsRenamedOnlyUntilOurLookupsSettleIt)
{
    // Each case puts the taker in a different position between the false report and the true one;
    // `kept` is the funding hash that must stand at the end.
    const struct {
        const char* name;
        // This party's record of the maker's beta before the true report.
        std::function<void(BlockchainState&)> before;
        const char* kept;
    } cases[] = {
        { "a funding the chain does not show yet", [](BlockchainState&) {}, kEthTx2 },
        { "a funding our check verified", [](BlockchainState& beta) {
             beta.fund.tx_conf = 3;
             beta.fund.verified = true;
         }, kEthTx },
        { "a funding whose confirmations our lookup counted", [](BlockchainState& beta) { beta.fund.tx_conf = 1; },
            kEthTx },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Swap taker = Fresh(Swap::Role::Taker);
        const Swap lie = Report(taker, [](auto&, BlockchainState& beta) { beta.fund.tx = beta.deploy.tx = kEthTx; });
        ASSERT_EQ(taker.SwapDataReceived(protocol::fund_exec_action, true, lie), Outcome::Applied);
        // Plays the part of the taker's own lookups. It has to run between the two reports:
        // earlier there is no hash to settle, later the rename has already happened.
        c.before(taker.beta_blockchain_state);
        const Swap truth = Report(taker, [](auto&, BlockchainState& beta) {
            beta.fund.tx = kEthTx2;
            beta.deploy.tx = kEthTx2;
        });
        EXPECT_EQ(taker.SwapDataReceived(protocol::fund_exec_action, true, truth), Outcome::Repeated);
        EXPECT_EQ(taker.beta_blockchain_state.fund.tx, c.kept);
        // The deploy itself has no confirmations and no verified flag in any case, so by its own
        // marks it could be renamed. It must still stay on kEthTx whenever the funding does.
        EXPECT_EQ(taker.beta_blockchain_state.deploy.tx, taker.beta_blockchain_state.fund.tx)
            << "the deploy goes with its funding";
    }
}

// The peer's report is a hint for the peer's own steps only.
TEST(SwapDataApplyTest, ThePeerOnlyAcknowledgesThisPartysStepsAndNeverVerifiesItsOwn)
{
    Swap taker = Fresh(Swap::Role::Taker);
    taker.alpha_blockchain_state.fund.tx = kBtcTx;
    taker.alpha_blockchain_state.fund.tx_conf = 3;
    taker.alpha_blockchain_state.htlc_location = BlockchainState::BtcLikeHtlcLocation { kBtcTx, "tb1qowned000000", 0 };
    const Swap peer = Report(taker, [](BlockchainState& alpha, BlockchainState& beta) {
        // The one flag the peer may set: verifying the taker's funding is the maker's job, so its
        // word is the acknowledgement.
        alpha.fund.verified = true; // the maker verified the taker's funding
        alpha.fund.tx_conf = 9;
        alpha.refund.tx = kBtcTx2;
        alpha.htlc_location = BlockchainState::BtcLikeHtlcLocation { kBtcTx2, "tb1qother000000", 1 };
        beta.deploy.tx = "null";
        beta.deploy.verified = true; // no step verifies a deploy marker
        beta.fund.tx = kEthTx;
        beta.fund.verified = true; // only the taker itself verifies this
        beta.redeem.tx = kEthTx2; // the taker's own redeem
    });
    // The action speaks of the fund check, yet the merge is not confined to it: beta.fund.tx is
    // taken from this same report.
    ASSERT_EQ(taker.SwapDataReceived(protocol::fund_verify_action, true, peer), Outcome::Applied);
    const auto& alpha = taker.alpha_blockchain_state;
    const auto& beta = taker.beta_blockchain_state;
    EXPECT_TRUE(alpha.fund.verified);
    EXPECT_EQ(alpha.fund.tx_conf, 3) << "own counts stay own";
    EXPECT_EQ(alpha.refund.tx, "");
    EXPECT_EQ(std::get<BlockchainState::BtcLikeHtlcLocation>(alpha.htlc_location).txid, kBtcTx);
    EXPECT_FALSE(beta.deploy.verified) << "no verified flag of the peer's steps is taken";
    EXPECT_EQ(beta.fund.tx, kEthTx);
    EXPECT_FALSE(beta.fund.verified);
    EXPECT_EQ(beta.redeem.tx, "");
    EXPECT_EQ(taker.logs.back().GetLog(), "Maker verified taker funding of BTC");
}

// The peer's report names transactions for this party to look at, nothing more: one that claims
// the deepest confirmations and every verified flag for the peer's funding, its redeem of our
// HTLC and its refund of its own leaves each step's gate where our own lookups put it.
TEST(SwapDataApplyTest, ClaimsNameTransactionsButOpenOrCloseNoStep)
{
    for (const Swap::Role role : { Swap::Role::Taker, Swap::Role::Maker }) {
        SCOPED_TRACE(role == Swap::Role::Taker ? "taker" : "maker");
        const bool taker = role == Swap::Role::Taker;
        Swap swap = Fresh(role);
        BlockchainState& own = taker ? swap.alpha_blockchain_state : swap.beta_blockchain_state;
        own.deploy.tx = "null";
        own.deploy.tx_conf = 1;
        own.deploy.verified = true;
        own.fund.tx = taker ? kBtcTx2 : kEthTx2;
        own.fund.tx_conf = 3;
        // With permission for beta granted, the taker's refusal to redeem below cannot be put down
        // to a missing permission.
        swap.SetAllowRedeemPermission("beta", true);
        const std::int64_t expiry = taker ? swap.communication.alpha_expiry : swap.communication.beta_expiry;
        // Starts 600 seconds after kCreated, and is moved past the expiry only for the refund
        // check.
        kalvren::test::ManualClock clock(kalvren::test::kCreated + 600);

        const Swap claims = Report(swap, [&](BlockchainState& alpha, BlockchainState& beta) {
            BlockchainState& ours = taker ? alpha : beta;
            BlockchainState& theirs = taker ? beta : alpha;
            const std::string theirHash = taker ? kEthTx : kBtcTx;
            // The peer redeems on our chain, so the hash is one of that chain and differs from our
            // funding: for the taker kBtcTx beside kBtcTx2.
            ours.redeem.tx = taker ? kBtcTx : kEthTx;
            ours.redeem.tx_conf = 1000000;
            ours.redeem.verified = true;
            for (std::string* hash : { &theirs.deploy.tx, &theirs.fund.tx, &theirs.refund.tx })
                *hash = theirHash;
            theirs.fund.tx_conf = theirs.refund.tx_conf = theirs.deploy.tx_conf = 1000000;
            theirs.fund.verified = theirs.refund.verified = theirs.deploy.verified = true;
        });
        // Three different actions, so none falls under the repeat rule. The same claims arrive
        // three times, and the counts and flags must not get through on any of them.
        for (const auto action : { protocol::fund_exec_action, protocol::redeem_exec_action, protocol::refund_exec_action })
            ASSERT_EQ(swap.SwapDataReceived(action, true, claims), Outcome::Applied);

        const BlockchainState& ours = taker ? swap.alpha_blockchain_state : swap.beta_blockchain_state;
        const BlockchainState& theirs = taker ? swap.beta_blockchain_state : swap.alpha_blockchain_state;
        EXPECT_FALSE(ours.redeem.tx.empty()) << "a place to look";
        EXPECT_EQ(ours.redeem.tx_conf, 0);
        EXPECT_FALSE(ours.redeem.verified);
        EXPECT_EQ(theirs.fund.tx_conf, 0);
        EXPECT_FALSE(theirs.fund.verified || theirs.deploy.verified || theirs.refund.verified);
        EXPECT_FALSE(swap.CanBeRedeemed()) << "a claimed funding is no funding to redeem";
        EXPECT_TRUE(swap.CanVerifyFund() && swap.CanVerifyRedeem()) << "the claims are looked at";
        EXPECT_FALSE(swap.IsSwappedState());
        // One second beyond the expiry plus the delay, which avoids the question whether the limit
        // itself counts.
        clock.SetSecs(expiry + Swap::kRefundDelaySecs + 1);
        EXPECT_TRUE(swap.CanBeRefunded()) << "a claimed redeem keeps no funding from its refund";
    }
}

TEST(SwapDataApplyTest, FailuresPermissionsAndFinishedSwaps)
{
    Swap taker = Fresh(Swap::Role::Taker);
    ASSERT_EQ(taker.SwapDataReceived(protocol::allow_redeem_action, true, Report(taker, [](auto&, auto&) {})), Outcome::Applied);
    EXPECT_TRUE(taker.GetAllowRedeemPermission("beta"));
    EXPECT_TRUE(taker.logs.empty());

    Swap maker = Fresh(Swap::Role::Maker);
    ASSERT_EQ(maker.SwapDataReceived(protocol::allow_redeem_action, false, Report(maker, [](auto&, auto&) {})), Outcome::Applied);
    EXPECT_FALSE(maker.GetAllowRedeemPermission("alpha"));
    // A missing entry would yield null here, which does not equal false, so this proves the
    // refusal was written down.
    EXPECT_EQ(maker.permissions_data["alpha"]["allow_redeem"], false);
    EXPECT_TRUE(maker.error_state);

    // A failure under none_action raises the error flag but has no step to word, so it leaves no
    // entry.
    Swap quiet = Fresh(Swap::Role::Taker);
    ASSERT_EQ(quiet.SwapDataReceived(protocol::none_action, false, Report(quiet, [](auto&, auto&) {})), Outcome::Applied);
    EXPECT_TRUE(quiet.error_state);
    EXPECT_TRUE(quiet.logs.empty());

    Swap finished = Fresh(Swap::Role::Maker);
    // A finished swap still takes in hashes and records the action, but a reported failure can no
    // longer put it into error or add to its log.
    finished.state = Swap::State::Finished;
    const Swap funded = Report(finished, [](BlockchainState& alpha, auto&) { alpha.fund.tx = kBtcTx; });
    ASSERT_EQ(finished.SwapDataReceived(protocol::fund_exec_action, false, funded), Outcome::Applied);
    EXPECT_EQ(finished.alpha_blockchain_state.fund.tx, kBtcTx) << "still merged";
    EXPECT_FALSE(finished.error_state);
    EXPECT_TRUE(finished.logs.empty());
    EXPECT_TRUE(finished.processed_actions.at(2).count(protocol::fund_exec_action));
}

// Each report's entry names what the peer did, on the side where it did it.
TEST(SwapDataApplyTest, TheLogSaysWhatThePeerDid)
{
    // The actor is the peer, so a maker's log speaks of the taker and the reverse. The currency
    // follows the step: the taker deploys, funds and refunds BTC but redeems ETH, and the maker
    // does the opposite.
    const struct {
        protocol::SwapDataActionType action;
        Swap::Role receiver;
        bool success;
        QString text;
    } cases[] = {
        { protocol::timelock_verify_action, Swap::Role::Maker, false, "Taker failed verifying timelocks" },
        { protocol::timelock_verify_action, Swap::Role::Taker, true, "Maker verified timelocks" },
        { protocol::deploy_exec_action, Swap::Role::Taker, true, QString("Maker deployed his ETH, tx hash: ") + kEthTx },
        { protocol::deploy_exec_action, Swap::Role::Maker, false, "Taker failed deploying his BTC" },
        { protocol::deploy_verify_action, Swap::Role::Maker, true, "Taker verified maker deployment of ETH" },
        { protocol::fund_exec_action, Swap::Role::Maker, true, QString("Taker funded his BTC, tx hash: ") + kBtcTx },
        { protocol::fund_verify_action, Swap::Role::Maker, false, "Taker failed verifying maker funding of ETH" },
        { protocol::redeem_exec_action, Swap::Role::Maker, false, "Taker failed redeeming his ETH" },
        { protocol::redeem_verify_action, Swap::Role::Taker, false, "Maker failed verifying taker redeeming of ETH" },
        { protocol::redeem_verify_action, Swap::Role::Maker, true, "Taker verified maker redeeming of BTC" },
        { protocol::refund_exec_action, Swap::Role::Taker, false, "Maker failed refunding his ETH" },
        { protocol::refund_verify_action, Swap::Role::Taker, true, "Maker verified taker refunding of BTC" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        Swap swap = Fresh(c.receiver);
        // One report serves all cases. It has a hash where the successful deploy and fund cases
        // look for one, beta.deploy for the maker and alpha.fund for the taker.
        const Swap peer = Report(swap, [](BlockchainState& alpha, BlockchainState& beta) {
            alpha.fund.tx = kBtcTx;
            beta.deploy.tx = kEthTx;
        });
        ASSERT_EQ(swap.SwapDataReceived(c.action, c.success, peer), Outcome::Applied);
        ASSERT_EQ(swap.logs.size(), 1u);
        EXPECT_EQ(swap.logs[0].GetLog(), c.text);
        EXPECT_EQ(swap.logs[0].GetState(), c.success ? SwapLog::Progress : SwapLog::Problem);
        // Metadata goes only with a successful entry that quotes a hash. For the verified maker
        // deployment the right side is !(true && false), which is true, so the data must be empty;
        // for the taker's BTC funding it is false, so there must be data.
        EXPECT_EQ(swap.logs[0].GetMetaData().data.empty(), !(c.success && c.text.contains("tx hash")));
        EXPECT_EQ(swap.error_state, !c.success);
    }
}

// A redeem reported by the peer never empties this party's refund of the same HTLC, however
// the report's confirmations and times compare with it: a false report must not make us forget
// a refund we broadcast. The chain settles which of the two counts.
TEST(SwapDataApplyTest, ARedeemReportNeverEmptiesOurRefundOfTheSameHtlc)
{
    // The redeem is reported with 2 confirmations in each case, more than the refund's 0 or 1, and
    // its time falls after, before or level with the refund's. None of these may decide the
    // matter.
    const struct {
        const char* name;
        std::int32_t refundConf;
        std::int64_t redeemTime;
        std::int64_t refundTime;
    } cases[] = {
        { "unconfirmed refund", 0, 200, 100 },
        { "confirmed refund after the redeem", 1, 100, 200 },
        { "confirmed refund before the redeem", 1, 200, 100 },
        { "both at the same time", 1, 100, 100 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Swap taker = Fresh(Swap::Role::Taker);
        auto& alpha = taker.alpha_blockchain_state;
        alpha.refund.tx = kBtcTx2;
        alpha.refund.tx_conf = c.refundConf;
        alpha.refund.tx_time = c.refundTime;
        alpha.refund.tx_try_count = 1;
        const BlockchainState refundOnly = alpha;
        const Swap peer = Report(taker, [&](BlockchainState& peerAlpha, auto&) {
            peerAlpha.redeem.tx = kBtcTx;
            peerAlpha.redeem.tx_conf = 2;
            peerAlpha.redeem.tx_time = c.redeemTime;
        });
        ASSERT_EQ(taker.SwapDataReceived(protocol::redeem_exec_action, true, peer), Outcome::Applied);
        EXPECT_EQ(alpha.refund.tx, refundOnly.refund.tx);
        EXPECT_EQ(alpha.refund.tx_conf, refundOnly.refund.tx_conf);
        EXPECT_EQ(alpha.refund.tx_time, refundOnly.refund.tx_time);
        EXPECT_EQ(alpha.refund.tx_try_count, 1);
        EXPECT_EQ(alpha.redeem.tx, kBtcTx) << "the peer's own step is still taken in";
        EXPECT_EQ(taker.logs.back().GetLog(), QString("Maker redeemed his BTC, tx hash: ") + kBtcTx);
    }
}

// Likewise a refund the peer reports of its own HTLC leaves our redeem of it recorded.
TEST(SwapDataApplyTest, ARefundReportNeverEmptiesOurRedeemOfTheSameHtlc)
{
    Swap taker = Fresh(Swap::Role::Taker);
    // The maker funded beta, so the maker refunds it and the taker redeems it; here the taker's
    // redeem has a hash but no confirmations.
    auto& beta = taker.beta_blockchain_state;
    beta.redeem.tx = kEthTx2;
    beta.redeem.tx_time = 300;
    beta.redeem.tx_try_count = 1;
    const Swap peer = Report(taker, [](BlockchainState&, BlockchainState& peerBeta) {
        // The reported refund looks stronger on both counts, with 3 confirmations against none and
        // time 100 ahead of 300, and still may not displace the redeem.
        peerBeta.refund.tx = kEthTx;
        peerBeta.refund.tx_conf = 3;
        peerBeta.refund.tx_time = 100;
    });
    ASSERT_EQ(taker.SwapDataReceived(protocol::refund_exec_action, true, peer), Outcome::Applied);
    EXPECT_EQ(beta.redeem.tx, kEthTx2);
    EXPECT_EQ(beta.redeem.tx_try_count, 1);
    EXPECT_EQ(beta.refund.tx, kEthTx);
}

} // namespace swap_data_apply_test
