/*
 * Drives the step predicates of a swap through tables of on-chain situations. A row lists marks,
 * which Apply writes into the chain states; Check adds terms, role, secret, permission and a fixed
 * time, then asks all listed predicates and compares the answers with the names the row expects.
 * The taker deploys and funds alpha and redeems beta; the maker does the reverse, once alpha is
 * funded. The later tests cover incomplete terms, what a party awaits from its peer, the queries
 * for a single side, and the end of a swap.
 */
#include "swaps/Swap.h"

#include "SwapSamples.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace swap_predicates_test {

using namespace kalvren::peertopeer;
using kalvren::test::kAlphaExpiry;
using kalvren::test::kBetaExpiry;
using kalvren::test::kCreated;

using Predicate = bool (Swap::*)() const;

// Pairs each predicate with the name the rows use in their expected sets. A new predicate has to
// be added here to be tested: Check walks this list, so a name that appears in a row alone is not
// looked at. The static vector is built once, which keeps the returned reference valid.
const std::vector<std::pair<std::string, Predicate>>& Predicates()
{
    static const std::vector<std::pair<std::string, Predicate>> predicates = {
        { "CanBeDeployed", &Swap::CanBeDeployed },
        { "CanConfirmDeploy", &Swap::CanConfirmDeploy },
        { "CanVerifyDeploy", &Swap::CanVerifyDeploy },
        { "CanBeFunded", &Swap::CanBeFunded },
        { "CanConfirmFund", &Swap::CanConfirmFund },
        { "CanVerifyFund", &Swap::CanVerifyFund },
        { "CanBeRedeemed", &Swap::CanBeRedeemed },
        { "CanConfirmRedeem", &Swap::CanConfirmRedeem },
        { "CanScanRedeem", &Swap::CanScanRedeem },
        { "CanVerifyRedeem", &Swap::CanVerifyRedeem },
        { "CanBeRefunded", &Swap::CanBeRefunded },
        { "CanConfirmRefund", &Swap::CanConfirmRefund },
        { "CanVerifyRefund", &Swap::CanVerifyRefund },
        { "IsSwappedState", &Swap::IsSwappedState },
    };
    return predicates;
}

enum class Side { Alpha, Beta };
enum class Step { Deploy, Fund, Redeem, Refund };
// Sent: a hash without confirmations; Confirmed: with confirmations, not verified;
// Settled: confirmed and verified.
enum class Level { Sent, Confirmed, Settled };

// One transaction of one chain and how far it has come. A list of marks is applied in order, so a
// later mark for the same side and step replaces the earlier one.
struct Mark {
    Side side;
    Step step;
    Level level;
};

// Picks the three fields of the step by pointer, then writes them together. Sent gives 0
// confirmations and not verified, Confirmed gives 3 and not verified, Settled gives 3 and
// verified. For example { B, F, Conf } sets beta's fund to "hash", 3, false. A new Step needs its
// own case in the switch, since the pointers start out null.
void Apply(Swap& swap, const Mark& mark)
{
    auto& chain = mark.side == Side::Alpha ? swap.alpha_blockchain_state : swap.beta_blockchain_state;
    std::string* tx = nullptr;
    std::int32_t* conf = nullptr;
    bool* verified = nullptr;
    switch (mark.step) {
    case Step::Deploy: tx = &chain.deploy.tx, conf = &chain.deploy.tx_conf, verified = &chain.deploy.verified; break;
    case Step::Fund: tx = &chain.fund.tx, conf = &chain.fund.tx_conf, verified = &chain.fund.verified; break;
    case Step::Redeem: tx = &chain.redeem.tx, conf = &chain.redeem.tx_conf, verified = &chain.redeem.verified; break;
    case Step::Refund: tx = &chain.refund.tx, conf = &chain.refund.tx_conf, verified = &chain.refund.verified; break;
    }
    *tx = "hash";
    *conf = mark.level == Level::Sent ? 0 : 3;
    *verified = mark.level == Level::Settled;
}

// Short names for the table rows; R is redeem, so refund is X.
constexpr Side A = Side::Alpha;
constexpr Side B = Side::Beta;
constexpr Step D = Step::Deploy;
constexpr Step F = Step::Fund;
constexpr Step R = Step::Redeem;
constexpr Step X = Step::Refund;
constexpr Level Sent = Level::Sent;
constexpr Level Conf = Level::Confirmed;
constexpr Level Done = Level::Settled;

// The default time of a row: the taker may still redeem and no refund is open yet.
constexpr std::int64_t kDuringSwap = kCreated + 100;

// Rows fill this by position, so the order of the members matters and trailing ones may be left
// out. To change allowRedeem, a row has to spell out now and secretKnown as well, as in
// "kDuringSwap, true, false".
struct Case {
    const char* what;
    Swap::Role role;
    std::vector<Mark> marks;
    std::set<std::string> expected; // the predicates that answer true; all others false
    std::int64_t now = kDuringSwap;
    bool secretKnown = true;
    bool allowRedeem = true;
};

// Builds the swap of one row and asks every predicate. Comparing each answer with the expected set
// catches a predicate that wrongly says yes as well as one that wrongly says no. The clock has to
// live until the last predicate has been asked, because several answers depend on the time.
void Check(const Case& c)
{
    kalvren::test::ManualClock clock(c.now);
    Swap swap;
    swap.role = c.role;
    // The terms are complete in every row, so the outcome depends on the role, marks, time, secret
    // and permission.
    swap.communication = kalvren::test::CompleteTerms();
    if (!c.secretKnown)
        swap.communication.secret_plain.clear();
    // Only beta gets the permission, the chain the taker redeems; without it the row leaves the
    // note unset.
    if (c.allowRedeem)
        swap.SetAllowRedeemPermission("beta", true);
    for (const auto& mark : c.marks)
        Apply(swap, mark);
    for (const auto& [name, predicate] : Predicates())
        EXPECT_EQ((swap.*predicate)(), c.expected.count(name) == 1) << c.what << ": " << name;
}

// Follows the taker from a fresh swap to a redeem of beta or a refund of alpha. An own step opens
// once the one before it is settled; a transaction of the peer has to be verified first.
TEST(SwapPredicatesTest, TakerSteps)
{
    const Swap::Role T = Swap::Role::Taker;
    const std::vector<Mark> bothFunded = { { A, D, Done }, { A, F, Done }, { B, D, Done }, { B, F, Done } };
    // Adds marks to a copy of the funded swap, so the base list stays the same for the other rows.
    auto with = [&bothFunded](std::vector<Mark> more) {
        auto marks = bothFunded;
        marks.insert(marks.end(), more.begin(), more.end());
        return marks;
    };
    // Two time limits are tested on both sides. The first redeem of beta must come before
    // kBetaExpiry minus kTakerRedeemMarginSecs: one second earlier it is allowed, at that second
    // it is not. The refund of alpha needs more than 60 seconds past kAlphaExpiry: no at +60, yes
    // at +61. An own redeem of beta, even just sent, blocks that refund, while a redeem of alpha
    // blocks it once it is verified.
    const Case cases[] = {
        { "fresh", T, {}, { "CanBeDeployed" } },
        { "own deploy sent", T, { { A, D, Sent } }, { "CanConfirmDeploy" } },
        { "own deploy settled", T, { { A, D, Done } }, { "CanBeFunded" } },
        { "own fund sent", T, { { A, D, Done }, { A, F, Sent } }, { "CanConfirmFund" } },
        { "own fund confirmed", T, { { A, D, Done }, { A, F, Conf } }, {} },
        { "peer deploy confirmed", T, { { A, D, Done }, { A, F, Conf }, { B, D, Conf } }, { "CanVerifyDeploy" } },
        { "peer fund confirmed", T, { { A, D, Done }, { A, F, Done }, { B, D, Done }, { B, F, Conf } },
            { "CanVerifyFund" } },
        // A hash the peer only named is looked at; its count is ours to find.
        { "peer fund only named", T, { { A, D, Done }, { A, F, Done }, { B, D, Done }, { B, F, Sent } },
            { "CanVerifyFund" } },
        { "both funded", T, bothFunded, { "CanBeRedeemed" } },
        { "both funded, redeem not allowed", T, bothFunded, {}, kDuringSwap, true, false },
        { "both funded, no secret", T, bothFunded, {}, kDuringSwap, false },
        { "both funded, at beta expiry", T, bothFunded, {}, kBetaExpiry },
        { "both funded, within the margin before beta expiry", T, bothFunded, {},
            kBetaExpiry - Swap::kTakerRedeemMarginSecs },
        { "both funded, just before the margin", T, bothFunded, { "CanBeRedeemed" },
            kBetaExpiry - Swap::kTakerRedeemMarginSecs - 1 },
        { "both funded, at alpha expiry", T, bothFunded, {}, kAlphaExpiry },
        // The maker's redeem of alpha, seen on the chain, made the secret public: the margin
        // guarded only its first reveal, and beta pays until the maker's refund is mined.
        { "maker's redeem of alpha verified, within the margin", T, with({ { A, R, Done } }), { "CanBeRedeemed" },
            kBetaExpiry - Swap::kTakerRedeemMarginSecs },
        { "maker's redeem of alpha verified, past both expiries", T, with({ { A, R, Done } }), { "CanBeRedeemed" },
            kAlphaExpiry + 61 },
        { "own redeem sent", T, with({ { B, R, Sent } }), { "CanConfirmRedeem" } },
        { "own redeem settled", T, with({ { B, R, Done } }), { "IsSwappedState" } },
        { "peer redeem confirmed", T, with({ { B, R, Done }, { A, R, Conf } }),
            { "CanVerifyRedeem", "IsSwappedState" } },
        { "refund at expiry + 60", T, { { A, D, Done }, { A, F, Conf } }, {}, kAlphaExpiry + 60 },
        { "refund at expiry + 61", T, { { A, D, Done }, { A, F, Conf } }, { "CanBeRefunded" }, kAlphaExpiry + 61 },
        { "refund blocked by a beta redeem", T, with({ { B, R, Sent } }), { "CanConfirmRedeem" }, kAlphaExpiry + 61 },
        { "own refund sent", T, { { A, D, Done }, { A, F, Conf }, { A, X, Sent } }, { "CanConfirmRefund" },
            kAlphaExpiry + 61 },
        // The maker never verified the funding: the refund still ends the taker's part.
        { "own refund settled", T, { { A, D, Done }, { A, F, Conf }, { A, X, Done } }, { "IsSwappedState" },
            kAlphaExpiry + 61 },
        // Claims of the peer that no lookup of ours confirmed block nothing.
        { "peer refund claimed", T, with({ { B, X, Conf } }), { "CanVerifyRefund", "CanBeRedeemed" } },
        { "peer redeem of alpha claimed, refund after expiry", T, { { A, D, Done }, { A, F, Conf }, { A, R, Conf } },
            { "CanVerifyRedeem", "CanBeRefunded" }, kAlphaExpiry + 61 },
        { "peer redeem of alpha verified, no refund", T, { { A, D, Done }, { A, F, Conf }, { A, R, Done } }, {},
            kAlphaExpiry + 61 },
    };
    // Check uses EXPECT, so a failing row does not stop the rest, and its message names the row
    // and the predicate.
    for (const auto& c : cases)
        Check(c);
}

// Follows the maker, who deploys and funds beta after the taker's funding of alpha is verified,
// and who redeems alpha with the secret. A deploy of beta that settled without alpha funded leads
// to no further step.
TEST(SwapPredicatesTest, MakerSteps)
{
    const Swap::Role M = Swap::Role::Maker;
    const std::vector<Mark> bothFunded = { { A, D, Done }, { A, F, Done }, { B, D, Done }, { B, F, Done } };
    auto with = [&bothFunded](std::vector<Mark> more) {
        auto marks = bothFunded;
        marks.insert(marks.end(), more.begin(), more.end());
        return marks;
    };
    // Since secretKnown defaults to true, the rows in which the maker still looks for the secret
    // set it to false. With both sides funded that decides the step: CanScanRedeem without the
    // secret, CanBeRedeemed with it. A settled redeem of beta still answers CanVerifyRedeem while
    // the secret is missing. The refund of beta opens as the taker's does, at kBetaExpiry + 61 and
    // not at + 60.
    const Case cases[] = {
        { "fresh", M, {}, {} },
        { "peer deploy confirmed", M, { { A, D, Conf } }, { "CanVerifyDeploy" } },
        { "peer fund confirmed", M, { { A, D, Done }, { A, F, Conf } }, { "CanVerifyFund" } },
        { "peer fund settled", M, { { A, D, Done }, { A, F, Done } }, { "CanBeDeployed" } },
        { "own deploy sent", M, { { A, D, Done }, { A, F, Done }, { B, D, Sent } }, { "CanConfirmDeploy" } },
        { "own deploy settled", M, { { A, D, Done }, { A, F, Done }, { B, D, Done } }, { "CanBeFunded" } },
        { "own deploy settled before the peer's funding", M, { { B, D, Done } }, {} },
        { "own fund sent", M, { { A, D, Done }, { A, F, Done }, { B, D, Done }, { B, F, Sent } },
            { "CanConfirmFund" } },
        { "own fund sent, no peer fund", M, { { B, D, Done }, { B, F, Sent } }, {} },
        { "own fund confirmed", M, { { A, D, Done }, { A, F, Done }, { B, D, Done }, { B, F, Conf } },
            { "CanScanRedeem" }, kDuringSwap, false },
        // The secret proves itself: the maker redeems whatever the taker acknowledged or did
        // with the transaction that showed it.
        { "secret known, own funding never acknowledged", M,
            { { A, D, Done }, { A, F, Done }, { B, D, Done }, { B, F, Conf } }, { "CanBeRedeemed" } },
        { "secret known, the taker's redeem unconfirmed or replaced", M, with({ { B, R, Sent } }),
            { "CanBeRedeemed", "CanVerifyRedeem" } },
        { "secret known, the taker's redeem confirmed, not yet verified", M, with({ { B, R, Conf } }),
            { "CanBeRedeemed", "CanVerifyRedeem" } },
        { "secret known past the beta expiry, own refund sent", M, with({ { B, X, Sent } }),
            { "CanBeRedeemed", "CanConfirmRefund" }, kBetaExpiry + 61 },
        { "secret known, alpha not verified", M, { { A, D, Done }, { A, F, Conf }, { B, D, Done }, { B, F, Conf } },
            { "CanVerifyFund" } },
        { "both funded", M, bothFunded, { "CanScanRedeem" }, kDuringSwap, false },
        { "peer redeem claimed: checked, and scanned for", M, with({ { B, R, Conf } }),
            { "CanVerifyRedeem", "CanScanRedeem" }, kDuringSwap, false },
        { "peer redeem verified, secret missing", M, with({ { B, R, Done } }), { "CanVerifyRedeem" }, kDuringSwap,
            false },
        // No permission and no time test for the maker.
        { "secret known", M, with({ { B, R, Done } }), { "CanBeRedeemed" }, kAlphaExpiry + 1000, true, false },
        { "own redeem sent", M, with({ { B, R, Done }, { A, R, Sent } }), { "CanConfirmRedeem" } },
        { "own redeem settled", M, with({ { B, R, Done }, { A, R, Done } }), { "IsSwappedState" } },
        { "refund at expiry + 60", M, with({}), { "CanScanRedeem" }, kBetaExpiry + 60, false },
        { "refund at expiry + 61", M, { { B, D, Done }, { B, F, Conf } }, { "CanBeRefunded" }, kBetaExpiry + 61 },
        { "own refund sent", M, { { B, D, Done }, { B, F, Conf }, { B, X, Sent } }, { "CanConfirmRefund" },
            kBetaExpiry + 61 },
        // The taker never verified the funding: the refund still ends the maker's part.
        { "own refund settled", M, { { B, D, Done }, { B, F, Conf }, { B, X, Done } }, { "IsSwappedState" },
            kBetaExpiry + 61 },
        { "peer refund confirmed", M, { { A, D, Done }, { A, F, Done }, { A, X, Conf } },
            { "CanBeDeployed", "CanVerifyRefund" } },
        { "peer redeem of beta claimed, refund after expiry", M, { { B, D, Done }, { B, F, Conf }, { B, R, Conf } },
            { "CanVerifyRedeem", "CanBeRefunded" }, kBetaExpiry + 61, false },
        { "peer refund of alpha claimed, alpha still redeemed", M, with({ { B, R, Done }, { A, X, Conf } }),
            { "CanBeRedeemed", "CanVerifyRefund" } },
    };
    for (const auto& c : cases)
        Check(c);
}

// Without a secret hash the terms are incomplete, and no step may be taken in any role, whatever
// the chain fields say. Role {} is the value 0, which is neither taker nor maker.
TEST(SwapPredicatesTest, NoStepWithoutCompleteTermsOrARole)
{
    kalvren::test::ManualClock clock(kDuringSwap);
    for (const auto role : { Swap::Role::Taker, Swap::Role::Maker, Swap::Role {} }) {
        Swap swap;
        swap.role = role;
        swap.communication = kalvren::test::CompleteTerms();
        swap.communication.secret_hash.clear();
        swap.alpha_blockchain_state.deploy.tx = "hash"; // a sent deploy with no confirmations
        swap.alpha_blockchain_state.deploy.tx_conf = -1;
        for (const auto& [name, predicate] : Predicates()) {
            // Left out because it judges the chain fields alone; the end of this test covers it.
            if (name != "IsSwappedState") {
                EXPECT_FALSE((swap.*predicate)()) << name;
            }
        }
        // With the terms restored, the same chain state lets the taker confirm the deploy. That
        // shows the refusals above came from the missing hash. The count of -1 is treated as not
        // yet confirmed.
        swap.communication = kalvren::test::CompleteTerms();
        EXPECT_EQ(swap.CanConfirmDeploy(), role == Swap::Role::Taker);
        // False for every role: the taker has already sent a deploy, and the others see no funding
        // of alpha.
        EXPECT_EQ(swap.CanBeDeployed(), false);
    }
    // Role 0 is judged by the maker's rule; the chain fields count without complete terms.
    Swap noRole;
    // A settled refund of beta ends the maker's part. For the taker the same refund is the peer's,
    // so the swap is not over once the role changes below.
    Apply(noRole, { B, X, Done });
    EXPECT_TRUE(noRole.IsSwappedState());
    EXPECT_TRUE(noRole.IsBetaRefunded());
    noRole.role = Swap::Role::Taker;
    EXPECT_FALSE(noRole.IsSwappedState());
}

// What each party waits for from the other: what the swap's view tells the user, and what a
// party that comes back asks its peer for again.
TEST(SwapPredicatesTest, EachPartyKnowsWhatItAwaitsFromItsPeer)
{
    using Awaited = Swap::PeerAwaited;
    const Swap::Role T = Swap::Role::Taker;
    const Swap::Role M = Swap::Role::Maker;
    // Filled by position like Case, but here the permission defaults to false, so a funded taker
    // waits for it unless the row grants it.
    struct Row {
        const char* what;
        Swap::Role role;
        std::vector<Mark> marks;
        Awaited awaited;
        bool secretKnown = true;
        bool allowRedeem = false;
        bool failed = false;
    };
    const std::vector<Mark> takerFunded = { { A, D, Done }, { A, F, Done } };
    const std::vector<Mark> bothFunded = { { A, D, Done }, { A, F, Done }, { B, D, Done }, { B, F, Done } };
    // Something is awaited when the next move belongs to the peer. For the taker, a funding of
    // alpha that is confirmed but not verified awaits FundingCheck, and a verified one awaits
    // Funding. A confirmed funding by the maker awaits Nothing, as the taker has to check it
    // first. With both funded it is RedeemAllowed, and Nothing again once the permission is there.
    const Row rows[] = {
        { "taker, fresh", T, {}, Awaited::Nothing },
        { "taker, own funding unconfirmed", T, { { A, D, Done }, { A, F, Sent } }, Awaited::Nothing },
        { "taker, own funding not yet checked by the maker", T, { { A, D, Done }, { A, F, Conf } },
            Awaited::FundingCheck },
        { "taker, maker has not funded", T, takerFunded, Awaited::Funding },
        { "taker, maker's funding to be checked", T, { { A, D, Done }, { A, F, Done }, { B, F, Conf } },
            Awaited::Nothing },
        { "taker, both funded, no permission", T, bothFunded, Awaited::RedeemAllowed },
        { "taker, both funded, permission given", T, bothFunded, Awaited::Nothing, true, true },
        { "taker, redeem sent without permission", T, { { A, F, Done }, { B, F, Done }, { B, R, Sent } },
            Awaited::Nothing },
        { "taker, failed swap", T, bothFunded, Awaited::Nothing, true, false, true },
        { "maker, fresh", M, {}, Awaited::Funding },
        { "maker, taker's funding to be checked", M, { { A, F, Conf } }, Awaited::Nothing },
        { "maker, own funding to be sent", M, takerFunded, Awaited::Nothing },
        { "maker, both funded, no secret", M, bothFunded, Awaited::Redeem, false },
        { "maker, both funded, secret learned", M, bothFunded, Awaited::Nothing, true },
        { "maker, own side refunded", M, { { A, F, Done }, { B, F, Done }, { B, X, Sent } }, Awaited::Nothing,
            false },
    };
    kalvren::test::ManualClock clock(kDuringSwap);
    for (const Row& row : rows) {
        Swap swap;
        swap.role = row.role;
        swap.communication = kalvren::test::CompleteTerms();
        if (!row.secretKnown)
            swap.communication.secret_plain.clear();
        // Written for false as well, so a stored refusal has to count the same as no permission.
        swap.SetAllowRedeemPermission("beta", row.allowRedeem);
        swap.error_state = row.failed;
        for (const Mark& mark : row.marks)
            Apply(swap, mark);
        EXPECT_EQ(swap.AwaitedFromPeer(), row.awaited) << row.what;
    }
    // A fresh maker with terms awaits Funding, so Nothing here is due to the missing terms.
    Swap noTerms;
    noTerms.role = M;
    EXPECT_EQ(noTerms.AwaitedFromPeer(), Awaited::Nothing) << "no terms agreed";
}

// Each query must answer for its own chain and step, and only at the settled level.
TEST(SwapPredicatesTest, SideQueriesAnswerSettledSteps)
{
    using Query = bool (Swap::*)() const;
    const std::pair<Mark, Query> queries[] = {
        { { A, D, Done }, &Swap::IsAlphaDeployed }, { { A, F, Done }, &Swap::IsAlphaFunded },
        { { A, R, Done }, &Swap::IsAlphaRedeemed }, { { A, X, Done }, &Swap::IsAlphaRefunded },
        { { B, D, Done }, &Swap::IsBetaDeployed }, { { B, F, Done }, &Swap::IsBetaFunded },
        { { B, R, Done }, &Swap::IsBetaRedeemed }, { { B, X, Done }, &Swap::IsBetaRefunded },
    };
    // Each of the 24 swaps carries a single mark, and all eight queries are asked. For a settled
    // fund of beta, IsBetaFunded is true and the total is 1, so the other seven said no. Sent or
    // confirmed must give a total of 0.
    for (const auto& [settled, query] : queries) {
        for (const auto level : { Sent, Conf, Done }) {
            Swap swap;
            Apply(swap, { settled.side, settled.step, level });
            int answered = 0;
            for (const auto& [other, otherQuery] : queries)
                answered += (swap.*otherQuery)() ? 1 : 0;
            EXPECT_EQ((swap.*query)(), level == Done);
            EXPECT_EQ(answered, level == Done ? 1 : 0);
        }
    }
}

// The error flag decides how a swap ends: Finished with a Progress entry, or Error with a Problem
// entry. Both entries carry the same text.
TEST(SwapPredicatesTest, SetFinishedStateEndsTheSwapOnce)
{
    struct Case {
        bool error;
        Swap::State state;
        SwapLog::State logState;
    };
    for (const auto& c : { Case { false, Swap::State::Finished, SwapLog::Progress },
             Case { true, Swap::State::Error, SwapLog::Problem } }) {
        // Made anew for each case, because the clock is moved forward further down.
        kalvren::test::ManualClock clock(kDuringSwap);
        Swap swap;
        swap.state = Swap::State::RedeemSucceed;
        swap.error_state = c.error;
        // An older entry shows that finishing appends to the log and leaves earlier entries alone.
        swap.AppendLog(SwapLog(SwapLog::Progress, "earlier", {}, QDateTime::fromSecsSinceEpoch(kCreated)));
        swap.SetFinishedState();
        EXPECT_EQ(swap.state, c.state);
        EXPECT_TRUE(swap.IsFinishedState());
        ASSERT_EQ(swap.logs.size(), 2u);
        EXPECT_EQ(swap.logs[0].GetState(), SwapLog::Progress);
        // The comparison includes the time, so the new entry must be stamped from the manual
        // clock.
        EXPECT_TRUE(swap.logs[1] == SwapLog(c.logState, "Finished", {}, QDateTime::fromSecsSinceEpoch(kDuringSwap)));

        // A later time and the opposite error flag would make a second ending visible, as another
        // state or a third entry. The repeated call must change neither.
        clock.AdvanceSecs(5);
        swap.error_state = !c.error;
        swap.SetFinishedState();
        EXPECT_EQ(swap.state, c.state);
        EXPECT_EQ(swap.logs.size(), 2u);
    }
}

} // namespace swap_predicates_test
