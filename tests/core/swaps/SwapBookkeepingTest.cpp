/*
 * Drives a swap's records through broadcast, confirmation, verification, withdrawal and giving up,
 * and checks the step's record, the swap state and the log after each. A broadcast stores hash,
 * time and try count; a later confirmation count then settles the step, leaves it waiting, clears
 * it for a retry or fails the swap. Deploy, fund and refund write the party's own side, alpha for
 * the taker and beta for the maker, while redeem writes the other one. Time comes from a manual
 * clock, so timeouts can be tested to the second.
 */
#include "SwapSamples.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

namespace swap_bookkeeping_test {

using kalvren::config::BlockchainSettings;
using kalvren::peertopeer::BlockchainState;
using kalvren::peertopeer::StepProgress;
using kalvren::peertopeer::Swap;
using kalvren::peertopeer::SwapLog;
using kalvren::test::kCreated;

// Every step of every currency needs two confirmations.
BlockchainSettings TwoConfirmations()
{
    // The four minimums are equal so that the same counts, 1 as too few and 2 as just enough, work
    // for whichever step a row picks.
    return BlockchainSettings(nlohmann::json::parse(R"({"transaction-confirmations":{"rick-model":"m","models":{"m":{
        "Default": {"deploy-confirmations-min": 2, "fund-confirmations-min": 2,
                    "redeem-confirmations-min": 2, "refund-confirmations-min": 2}}}}})"));
}

// A BTC (alpha, 120 minutes to confirm) for ETH (beta, 60 minutes) swap of the given role.
Swap Agreed(Swap::Role role)
{
    // Keeps the sample's terms and currencies but empties both chain states and the log, so that
    // try counts start at 0 and a test can count log entries exactly.
    Swap swap = kalvren::test::GoldenSwap();
    swap.role = role;
    swap.alpha_blockchain_state = {};
    swap.beta_blockchain_state = {};
    swap.logs.clear();
    return swap;
}

// One step's setters and the record they write.
struct StepCalls {
    // Must equal the step name that the swap hands to the transaction check, since the
    // confirmation test compares the two.
    const char* name;
    // Pointers to members let one table row run the same assertions on any of the four steps; they
    // are called as (swap.*c.step.broadcast)(hash).
    void (Swap::*broadcast)(const std::string&);
    bool (Swap::*confirm)(const BlockchainSettings&, std::int64_t, const Swap::TransactionKnownCheck&);
    bool (Swap::*verify)(const BlockchainSettings&, std::int64_t, bool);
    // Names the step's record within a side; the row says separately whether that side is alpha or
    // beta.
    StepProgress BlockchainState::*progress;
};

// The table rows hold references to these four constants, so they need to live at namespace scope
// or otherwise outlast the tables.
const StepCalls kDeploy { "deploy", &Swap::SetDeployed, &Swap::SetDeployConfirmed, &Swap::SetDeployVerified,
    &BlockchainState::deploy };
const StepCalls kFund { "fund", &Swap::SetFunded, &Swap::SetFundConfirmed, &Swap::SetFundVerified,
    &BlockchainState::fund };
const StepCalls kRedeem { "redeem", &Swap::SetRedeemed, &Swap::SetRedeemConfirmed, &Swap::SetRedeemVerified,
    &BlockchainState::redeem };
const StepCalls kRefund { "refund", &Swap::SetRefunded, &Swap::SetRefundConfirmed, &Swap::SetRefundVerified,
    &BlockchainState::refund };

constexpr Swap::Role kTaker = Swap::Role::Taker;
constexpr Swap::Role kMaker = Swap::Role::Maker;
const char kHash[] = "4e0c9a7b1f3d5e2a6b8c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c";

// A confirmation count given `elapsed` seconds after this party's `tries`-th broadcast, while
// the chain does or does not still know the transaction.
TEST(SwapBookkeepingTest, ConfirmationsConfirmRetryOrFailAStepAndNeverDropAPendingOne)
{
    // Rows come in pairs around a limit. For BTC, 7199 seconds are 119 whole minutes and the step
    // still waits, while 7200 are 120 and it is retried; for ETH the limit lies between 3599 and
    // 3600. Only a count of 0 can time out: counts of 1 and -1 change nothing even after 99999
    // seconds. The ninth try may still be retried, the tenth fails the swap, and a transaction the
    // chain still knows is kept in either case.
    const struct {
        const char* name;
        const StepCalls& step;
        Swap::Role role;
        bool alphaSide; // the side the step writes
        std::int64_t count;
        std::int64_t elapsed;
        std::int32_t tries;
        bool known;
        // Expected:
        bool confirmed;
        bool hashKept;
        std::int32_t conf;
        bool verified;
        bool error;
        std::vector<QString> newLogs;
    } cases[] = {
        { "minimum reached", kFund, kTaker, true, 2, 60, 1, false, true, true, 2, false, false,
            { "Taker BTC contract fund transaction confirmed, confirmations count: 2" } },
        { "above the minimum", kFund, kMaker, false, 5, 60, 1, false, true, true, 5, false, false,
            { "Maker ETH contract fund transaction confirmed, confirmations count: 5" } },
        { "below the minimum", kFund, kTaker, true, 1, 99999, 1, false, false, true, 0, false, false, {} },
        { "negative", kFund, kTaker, true, -1, 99999, 10, false, false, true, 0, false, false, {} },
        { "unconfirmed, 119 whole minutes", kFund, kTaker, true, 0, 7199, 1, false, false, true, 0, false, false, {} },
        { "unconfirmed, 120 minutes: retry", kFund, kTaker, true, 0, 7200, 1, false, false, false, 0, false, false,
            { "Taker BTC fund took too long, retrying fund, try count: 1" } },
        { "Ether waits 60 minutes", kFund, kMaker, false, 0, 3599, 1, false, false, true, 0, false, false, {} },
        { "Ether retries after 60", kFund, kMaker, false, 0, 3600, 1, false, false, false, 0, false, false,
            { "Maker ETH fund took too long, retrying fund, try count: 1" } },
        { "ninth try still retries", kDeploy, kTaker, true, 0, 7200, 9, false, false, false, 0, false, false,
            { "Taker BTC deploy took too long, retrying deploy, try count: 9" } },
        { "tenth try fails the swap", kRefund, kMaker, false, 0, 3600, 10, false, false, false, 0, false, true,
            { "Maker ETH refund failed, try count: 10", "Swap failed" } },
        { "pending after the timeout stays", kFund, kTaker, true, 0, 7200, 1, true, false, true, 0, false, false, {} },
        { "pending after the tenth try stays", kFund, kMaker, false, 0, 36000, 10, true, false, true, 0, false, false, {} },
        { "own redeem confirmed is verified", kRedeem, kTaker, false, 2, 60, 1, false, true, true, 2, true, false,
            { "Taker ETH contract redeem transaction confirmed, confirmations count: 2" } },
        { "maker redeems alpha", kRedeem, kMaker, true, 3, 60, 1, false, true, true, 3, true, false,
            { "Maker BTC contract redeem transaction confirmed, confirmations count: 3" } },
        { "own refund confirmed is verified", kRefund, kTaker, true, 2, 60, 1, false, true, true, 2, true, false,
            { "Taker BTC contract refund transaction confirmed, confirmations count: 2" } },
        { "deploy confirmed is not verified", kDeploy, kMaker, false, 2, 60, 1, false, true, true, 2, false, false,
            { "Maker ETH contract deploy transaction confirmed, confirmations count: 2" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kalvren::test::ManualClock clock(kCreated);
        Swap swap = Agreed(c.role);
        BlockchainState& side = c.alphaSide ? swap.alpha_blockchain_state : swap.beta_blockchain_state;
        // Going through the setter raises the try count as real sends do. The clock stands still
        // meanwhile, so the elapsed time below counts from the last broadcast.
        for (std::int32_t sent = 0; sent < c.tries; ++sent)
            (swap.*c.step.broadcast)(kHash);
        // Checks the row itself first: if the setter wrote the other side, the expectations below
        // would look at an untouched record and could pass for the wrong reason.
        ASSERT_EQ((side.*c.step.progress).tx_try_count, c.tries) << "the broadcast setter writes the step's side";
        // Every broadcast adds log entries of its own; remembering the size here lets the end of
        // the test compare only what the confirmation wrote.
        const auto logsBefore = swap.logs.size();
        clock.AdvanceSecs(c.elapsed);

        std::vector<std::string> asked;
        // Stands in for the chain lookup. It keeps its arguments, so an empty list afterwards
        // means the swap never asked.
        const auto stillKnown = [&](const std::string& sideName, const std::string& step, const std::string& tx) {
            asked = { sideName, step, tx };
            return c.known;
        };
        // The result is true only when the minimum is reached; waiting, retrying and failing all
        // give false, so the records below are needed to tell them apart.
        EXPECT_EQ((swap.*c.step.confirm)(TwoConfirmations(), c.count, stillKnown), c.confirmed);
        // An emptied hash is what frees the step for another broadcast. It is also cleared when
        // the tenth try fails the swap.
        EXPECT_EQ((side.*c.step.progress).tx, c.hashKept ? kHash : "");
        // A count below the minimum is not stored: the row with one confirmation still expects 0
        // here.
        EXPECT_EQ((side.*c.step.progress).tx_conf, c.conf);
        EXPECT_EQ((side.*c.step.progress).tx_try_count, c.tries) << "only a broadcast counts a try";
        // Confirming one's own redeem or refund also verifies it. A confirmed deploy or fund stays
        // unverified.
        EXPECT_EQ((side.*c.step.progress).verified, c.verified);
        EXPECT_EQ(swap.error_state, c.error);
        std::vector<QString> newLogs;
        for (auto entry = swap.logs.begin() + static_cast<std::ptrdiff_t>(logsBefore); entry != swap.logs.end(); ++entry)
            newLogs.push_back(entry->GetLog());
        EXPECT_EQ(newLogs, c.newLogs);
        // A row may end without any question to the chain, as when the minimum is reached; if one
        // was asked, it must name the right side, step and hash.
        if (!asked.empty()) {
            EXPECT_EQ(asked, (std::vector<std::string> { c.alphaSide ? "alpha" : "beta", c.step.name, kHash }));
        }
        // Covers the rows past their timeout: either the transaction was found and kept, or the
        // hash was cleared. Clearing without asking could lead to a second send while the first is
        // still pending.
        if (c.known || !c.hashKept) {
            EXPECT_FALSE(asked.empty()) << "a timed-out step asks the chain before anything is cleared";
        }
    }
}

TEST(SwapBookkeepingTest, ABroadcastRecordsItsHashTimeAndTry)
{
    // The second broadcast comes 30 seconds after the first and replaces its hash and time, while
    // the try count goes on to 2.
    kalvren::test::ManualClock clock(kCreated);
    Swap taker = Agreed(kTaker);
    taker.SetFunded("first");
    clock.AdvanceSecs(30);
    taker.SetFunded(kHash);
    EXPECT_EQ(taker.alpha_blockchain_state.fund.tx, kHash);
    EXPECT_EQ(taker.alpha_blockchain_state.fund.tx_time, kCreated + 30);
    EXPECT_EQ(taker.alpha_blockchain_state.fund.tx_try_count, 2);
    EXPECT_EQ(taker.logs.back().GetLog(), QString("Taker BTC contract fund transaction broadcasted, tx hash: ") + kHash);
    // The hash is also kept as a named value beside the log text, so it can be read without
    // parsing the sentence.
    EXPECT_EQ(taker.logs.back().GetMetaData().data.at(0), std::make_pair(std::string("tx hash"), std::string(kHash)));

    // The taker redeems the maker's side; the maker the taker's.
    taker.SetRedeemed(kHash);
    EXPECT_EQ(taker.beta_blockchain_state.redeem.tx, kHash);
    EXPECT_TRUE(taker.logs.back().GetLog().startsWith("Taker ETH contract redeem transaction broadcasted"));
    Swap maker = Agreed(kMaker);
    maker.SetRedeemed(kHash);
    EXPECT_EQ(maker.alpha_blockchain_state.redeem.tx, kHash);
    // The hash itself looks like placeholders. If the values were filled in one after the other, a
    // later one could land inside the hash already inserted.
    maker.SetDeployed("%1 %2");
    EXPECT_EQ(maker.logs.back().GetLog(), "Maker ETH contract deploy transaction broadcasted, tx hash: %1 %2")
        << "both placeholders are filled in one pass";
}

TEST(SwapBookkeepingTest, VerifyingThePeersStepSetsItsFlagOrFailsTheSwap)
{
    // Here a party judges what its peer did, so funding, deploying and refunding are looked up on
    // the peer's side and redeeming on the party's own. A correct step needs the minimum of two
    // confirmations; a wrong one fails the swap at once, even with a count of 0.
    const struct {
        const char* name;
        const StepCalls& step;
        Swap::Role role;
        bool alphaSide;
        std::int64_t count;
        bool correct;
        bool result;
        bool verified;
        bool error;
        const char* log;
    } cases[] = {
        { "maker's funding", kFund, kTaker, false, 2, true, true, true, false, "Taker verified maker funding of ETH" },
        { "taker's funding", kFund, kMaker, true, 7, true, true, true, false, "Maker verified taker funding of BTC" },
        { "too few confirmations", kFund, kTaker, false, 1, true, false, false, false, nullptr },
        { "wrong funding", kFund, kTaker, false, 0, false, false, false, true, "Maker did the wrong funding of ETH" },
        { "taker's redeem of beta", kRedeem, kMaker, false, 2, true, true, true, false, "Maker verified taker redeeming of ETH" },
        { "wrong redeem", kRedeem, kTaker, true, 5, false, false, false, true, "Maker did the wrong redeeming of BTC" },
        { "deploy", kDeploy, kMaker, true, 2, true, true, true, false, "Maker verified taker deploying of BTC" },
        { "refund", kRefund, kTaker, false, 2, true, true, true, false, "Taker verified maker refunding of ETH" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Swap swap = Agreed(c.role);
        const BlockchainState& side = c.alphaSide ? swap.alpha_blockchain_state : swap.beta_blockchain_state;
        // False has two meanings, not yet and wrong; only the error flag and the log entry tell
        // them apart.
        EXPECT_EQ((swap.*c.step.verify)(TwoConfirmations(), c.count, c.correct), c.result);
        EXPECT_EQ((side.*c.step.progress).verified, c.verified);
        EXPECT_EQ(swap.error_state, c.error);
        if (c.log) {
            ASSERT_EQ(swap.logs.size(), 1u);
            EXPECT_EQ(swap.logs[0].GetLog(), c.log);
            EXPECT_EQ(swap.logs[0].GetState(), c.error ? SwapLog::Problem : SwapLog::Progress);
        } else {
            // Too few confirmations must leave no entry, or repeated checks would fill the log
            // while the party waits.
            EXPECT_TRUE(swap.logs.empty());
        }
    }
}

// A verified funding that left the chain is checked again before anything is redeemed from it:
// its verification goes, with one entry, while the hash stays as the place to look; one never
// verified changes nothing.
TEST(SwapBookkeepingTest, AWithdrawnFundingWaitsForItsCheckAgain)
{
    // The taker falls back to FundSucceed from both redeem states shown, while a maker in
    // RedeemSucceed keeps its state and loses only the verification.
    const struct {
        const char* name;
        Swap::Role role;
        bool verified;
        Swap::State before;
        Swap::State after;
        const char* log;
    } cases[] = {
        { "taker ready to redeem beta", kTaker, true, Swap::State::ReadyForRedeem, Swap::State::FundSucceed,
            "Maker funding of ETH is no longer on the chain, waiting for it again" },
        { "taker redeeming beta", kTaker, true, Swap::State::Redeeming, Swap::State::FundSucceed,
            "Maker funding of ETH is no longer on the chain, waiting for it again" },
        { "maker about to redeem alpha", kMaker, true, Swap::State::RedeemSucceed, Swap::State::RedeemSucceed,
            "Taker funding of BTC is no longer on the chain, waiting for it again" },
        { "never verified", kTaker, false, Swap::State::FundSucceed, Swap::State::FundSucceed, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Swap swap = Agreed(c.role);
        // The peer funds the side this party redeems from: beta for the taker, alpha for the
        // maker.
        BlockchainState& theirs = c.role == kTaker ? swap.beta_blockchain_state : swap.alpha_blockchain_state;
        // The record is filled by hand instead of through the setters, so the log stays empty and
        // the single entry expected below can only come from the withdrawal.
        theirs.fund.tx = "funding";
        theirs.fund.tx_conf = c.verified ? 3 : 0;
        theirs.fund.tx_conf_time = c.verified ? kCreated : 0;
        theirs.fund.verified = c.verified;
        swap.state = c.before;

        swap.WithdrawFundVerified();

        EXPECT_FALSE(theirs.fund.verified);
        EXPECT_EQ(theirs.fund.tx_conf, 0);
        EXPECT_EQ(theirs.fund.tx_conf_time, 0);
        EXPECT_EQ(theirs.fund.tx, "funding");
        EXPECT_EQ(swap.state, c.after);
        // The entry is marked as a problem, yet the swap has not failed: it can go on once the
        // funding is seen and verified again.
        EXPECT_FALSE(swap.error_state);
        ASSERT_EQ(swap.logs.size(), c.log ? 1u : 0u);
        if (c.log) {
            EXPECT_EQ(swap.logs[0].GetLog(), c.log);
            EXPECT_EQ(swap.logs[0].GetState(), SwapLog::Problem);
        }
    }
}

// A redeem given up leaves the step free and the refund unblocked, and its note among the removed
// ones marked as given up, so that no pass sends it again; the one before it stays removed as it
// was.
TEST(SwapBookkeepingTest, AGivenUpRedeemIsKeptAsGivenUpAndNoLongerHoldsBackTheRefund)
{
    Swap swap = Agreed(kTaker);
    BlockchainState& beta = swap.beta_blockchain_state;
    BlockchainState& alpha = swap.alpha_blockchain_state;
    // Both sides are funded with three confirmations, so there is something to refund on alpha and
    // something to redeem on beta.
    alpha.fund.tx = "our-funding";
    alpha.fund.tx_conf = 3;
    beta.fund.tx = "their-funding";
    beta.fund.tx_conf = 3;
    beta.fund.verified = true;
    // Puts an older note among the removed ones first, to show later that giving up marks only the
    // current note and leaves this one without the mark.
    swap.AppendTxInfo("beta", "redeem", { { "hash", "older" } });
    swap.RemoveLastTxInfo("beta", "redeem");
    swap.AppendTxInfo("beta", "redeem", { { "hash", "redeem" }, { "raw", "signed" } });
    swap.SetRedeemed("redeem");
    swap.state = Swap::State::Redeeming;
    // One second past the alpha expiry plus the refund delay. The time for a refund has come, so
    // only the redeem under way can be what holds it back.
    kalvren::test::ManualClock clock(swap.communication.alpha_expiry + Swap::kRefundDelaySecs + 1);
    ASSERT_FALSE(swap.CanBeRefunded());

    swap.GiveUpRedeem();

    EXPECT_TRUE(beta.redeem.tx.empty());
    EXPECT_EQ(beta.redeem.tx_conf, 0);
    // The try count survives although the hash is cleared, so the broadcast already made is not
    // forgotten.
    EXPECT_EQ(beta.redeem.tx_try_count, 1);
    // The peer's funding loses its verification too, which is why the state returns to
    // FundSucceed; its hash stays so that it can be looked up again.
    EXPECT_FALSE(beta.fund.verified);
    EXPECT_EQ(beta.fund.tx, "their-funding");
    EXPECT_EQ(swap.state, Swap::State::FundSucceed);
    EXPECT_FALSE(swap.GetLastTxInfo("beta", "redeem"));
    const std::vector<nlohmann::json> removed = swap.GetRemovedTxInfos("beta", "redeem");
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0], (nlohmann::json { { "hash", "older" } }));
    // The note keeps its hash and signed form and gains the mark, which tells it apart from a note
    // that was merely removed.
    EXPECT_EQ(removed[1], (nlohmann::json { { "hash", "redeem" }, { "raw", "signed" }, { "given_up", true } }));
    // The entry about giving up is the last but one, because another entry follows it. The size is
    // asserted first so that the index cannot wrap below zero.
    ASSERT_GE(swap.logs.size(), 2u);
    EXPECT_EQ(swap.logs[swap.logs.size() - 2].GetLog(), "Taker ETH redeem given up, tx hash: redeem");
    // The clock has not moved since the refusal above, so it is the given-up redeem that makes the
    // refund possible.
    EXPECT_TRUE(swap.CanBeRefunded());

    // A second call finds no redeem hash and must be harmless, without repeating the log entries.
    const std::size_t entries = swap.logs.size();
    swap.GiveUpRedeem();
    EXPECT_EQ(swap.logs.size(), entries) << "nothing is left to give up";
}

// The taker's redeem, verified by the maker, opens the maker's own redeem; it never takes back a
// redeem of the maker's that is under way or done, which the lists would then show as not begun.
TEST(SwapBookkeepingTest, TheTakersRedeemOpensTheMakersRedeemAndNeverTakesItsOwnBack)
{
    using State = Swap::State;
    // Only a maker who has not begun its redeem moves on, and that includes one already in
    // ReadyForRefund. The last row shows that the call does nothing to a taker.
    const struct {
        Swap::Role role;
        State before;
        State after;
    } rows[] = {
        { Swap::Role::Maker, State::FundSucceed, State::ReadyForRedeem },
        { Swap::Role::Maker, State::ReadyForRefund, State::ReadyForRedeem },
        { Swap::Role::Maker, State::Redeeming, State::Redeeming },
        { Swap::Role::Maker, State::RedeemSucceed, State::RedeemSucceed },
        { Swap::Role::Maker, State::Finished, State::Finished },
        { Swap::Role::Taker, State::Redeeming, State::Redeeming },
    };
    for (const auto& row : rows) {
        // A default swap is enough, as the rows set nothing but role and state.
        Swap swap;
        swap.role = row.role;
        swap.state = row.before;
        swap.OpenMakersRedeem();
        EXPECT_EQ(swap.state, row.after) << static_cast<int>(row.before);
    }
}

} // namespace swap_bookkeeping_test
