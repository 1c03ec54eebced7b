#include "SwapEndToEndFixture.h"

#include "crypto/Hex.h"
#include "support/ForwardingContract.h"
#include "support/Ganache.h"
#include "support/RegtestKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

namespace hostile_counterpart_end_to_end_test {

using namespace kalvren::test::e2e;
namespace protocol = kalvren::peertopeer::protocol;

// Points of a swap a test waits for. A transaction that is "sent" waits for its block: Bitcoin
// blocks are not mined meanwhile, and Ether's are held from the swap's start.
enum class Moment {
    Never,
    // Both parties agreed the terms; nothing is funded.
    Handshake,
    TakerFundingSent,
    TakerFunded,
    MakerFundingSent,
    MakerFunded,
};

// What a lying counterpart's report says of one side.
enum class Claim {
    // The liar's record as it stands.
    Truth,
    // A deploy and funding no chain has: made-up hashes with a thousand confirmations, verified,
    // at an address of the liar's own wallet.
    MadeUpFunding,
    // A redeem no chain has, with one confirmation.
    MadeUpRedeem,
    // A refund no chain has, with a thousand confirmations, verified.
    MadeUpRefund,
    // The liar's real deploy and funding, with a thousand confirmations, verified.
    InflatedFunding,
    // The liar's real funding, at an address of the liar's own wallet.
    ForeignHtlc,
};

// How the swap must end for the money.
enum class Ending {
    Swapped,
    Refunded,
    // Swapped when the taker redeemed beta, refunded otherwise: either is sound.
    Either,
};

struct HostileRow {
    const char* name;
    Trade trade;
    Swap::Role liar;
    // From then on the liar's processor is stopped until the time is past the beta expiry: it
    // funds, redeems or reports nothing more before.
    Moment liarStops;
    // When the lie is sent, then the liar's report.
    Moment lie;
    protocol::SwapDataActionType action;
    bool success;
    Claim alpha;
    Claim beta;
    Ending ending;
};

void PrintTo(const HostileRow& row, std::ostream* out) { *out << row.name; }

bool IsBitcoin(const std::string& asset) { return asset == "BTC"; }

std::string Prefixed(const std::string& hash) { return hash.rfind("0x", 0) == 0 ? hash : "0x" + hash; }

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// What the liar says of `side` ("alpha" or "beta") of its swap `truth`, as the members of the
// side's chain state the report overwrites.
nlohmann::json Claimed(Claim claim, const Swap& truth, const std::string& side, const SwapWallet& liar)
{
    const bool alpha = side == "alpha";
    const std::string asset = (alpha ? truth.trading_pair.first : truth.trading_pair.second).code.toStdString();
    const kalvren::peertopeer::BlockchainState& state = alpha ? truth.alpha_blockchain_state : truth.beta_blockchain_state;
    const std::string madeUp = IsBitcoin(asset) ? std::string(64, 'e') : "0x" + std::string(64, 'e');
    const std::string foreign = liar->Address(asset);
    nlohmann::json location = nlohmann::json(state).at("htlc_location");
    const auto relocate = [&](const std::string& fundTx) {
        nlohmann::json& at = location.begin().value();
        at["htlc_address"] = foreign;
        at[IsBitcoin(asset) ? "txid" : "fund_txid"] = fundTx;
        return location;
    };
    switch (claim) {
    case Claim::Truth: return nlohmann::json::object();
    case Claim::MadeUpFunding:
        return { { "deploy_tx", madeUp }, { "deploy_tx_conf", 1000 }, { "deploy_verified", true }, { "fund_tx", madeUp },
            { "fund_tx_conf", 1000 }, { "fund_verified", true }, { "htlc_location", relocate(madeUp) } };
    case Claim::MadeUpRedeem: return { { "redeem_tx", madeUp }, { "redeem_tx_conf", 1 }, { "redeem_verified", true } };
    case Claim::MadeUpRefund:
        return { { "refund_tx", madeUp }, { "refund_tx_conf", 1000 }, { "refund_verified", true } };
    case Claim::InflatedFunding:
        return { { "deploy_tx_conf", 1000 }, { "deploy_verified", true }, { "fund_tx_conf", 1000 },
            { "fund_verified", true } };
    case Claim::ForeignHtlc: return { { "htlc_location", relocate(state.fund.tx) } };
    }
    return nlohmann::json::object();
}

// Chain of the transaction a moment waits for, when it is one that is sent.
std::string SentAsset(Moment moment, const Trade& trade)
{
    if (moment == Moment::TakerFundingSent)
        return trade.alpha;
    if (moment == Moment::MakerFundingSent)
        return trade.beta;
    return {};
}

class HostileEndToEndTest : public SwapEndToEndTest {
protected:
    // Waits until the swap has reached `moment` of the trade.
    bool Reach(const std::string& id, Moment moment, const Trade& trade)
    {
        // A Bitcoin transaction that is sent stays so while no block is mined.
        const bool mine = SentAsset(moment, trade) != "BTC";
        const auto taker = [&](auto predicate) { return Holds(taker_, id, predicate, mine); };
        const auto maker = [&](auto predicate) { return Holds(maker_, id, predicate, mine); };
        switch (moment) {
        case Moment::Never:
        case Moment::Handshake: return true;
        case Moment::TakerFundingSent:
            return taker([](const Swap& swap) { return !swap.alpha_blockchain_state.fund.tx.empty(); });
        case Moment::TakerFunded:
            return taker([](const Swap& swap) { return swap.alpha_blockchain_state.fund.tx_conf > 0; });
        case Moment::MakerFundingSent:
            return maker([](const Swap& swap) { return !swap.beta_blockchain_state.fund.tx.empty(); });
        case Moment::MakerFunded:
            return maker([](const Swap& swap) { return swap.beta_blockchain_state.fund.tx_conf > 0; });
        }
        return false;
    }

    template <typename Predicate>
    static bool Holds(const SwapWallet& wallet, const std::string& id, Predicate predicate, bool mine)
    {
        const auto holds = [&] {
            const std::optional<Swap> swap = wallet->LastSwap(id);
            return swap && predicate(*swap);
        };
        return mine ? testbed->AwaitMining(holds) : wallet->WaitFor(holds, std::chrono::seconds(60));
    }

    // Moves the chains and the wallets on to `secs` since the epoch, unless they are there.
    static void JumpTo(std::int64_t secs, const std::vector<SwapWallet*>& wallets)
    {
        const std::int64_t ahead = secs - testbed->Now();
        if (ahead > 0)
            testbed->JumpTime(ahead, wallets);
    }

    // Runs the swap past the beta expiry until the maker's swap is over, then past the alpha
    // expiry until the taker's is. A stopped processor (`stopped`) starts once the time is past
    // the beta expiry: started before, it could still fund or redeem while the chains' time and
    // the wallets' clocks move on by hours, one after the other. A `killed` wallet is started
    // again on its data folder then instead.
    void RunPastBothExpiries(const std::string& id, SwapWallet* stopped = nullptr, bool killed = false)
    {
        const std::optional<Swap> terms = Stored(taker_, id);
        ASSERT_TRUE(terms);
        std::vector<SwapWallet*> running { &maker_, &taker_ };
        if (killed)
            running.erase(std::find(running.begin(), running.end(), stopped));
        JumpTo(terms->communication.beta_expiry + 2 * Swap::kRefundDelaySecs, running);
        if (stopped != nullptr && killed)
            ASSERT_NO_THROW(testbed->Start(*stopped));
        else if (stopped != nullptr)
            StartProcessor(*stopped);
        ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
        JumpTo(terms->communication.alpha_expiry + 2 * Swap::kRefundDelaySecs, { &maker_, &taker_ });
        ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << Describe(taker_, id);
    }

    static bool OwnFunding(const Swap& swap)
    {
        return !(swap.role == Swap::Role::Taker ? swap.alpha_blockchain_state : swap.beta_blockchain_state).fund.tx.empty();
    }
};

// A counterpart that lies in one report, and otherwise runs as an honest wallet does or stops.
// Whatever it says, the honest party ends whole: the trade completes or both take their funds
// back after the expiries, as the chains show; it never funds against a funding that is not on
// the chain, and the secret never reaches a server while beta is not funded.
class HostileCounterpartEndToEndTest : public HostileEndToEndTest, public ::testing::WithParamInterface<HostileRow> {};

TEST_P(HostileCounterpartEndToEndTest, TheHonestPartyEndsWhole)
{
    const HostileRow& row = GetParam();
    SwapWallet& liar = row.liar == Swap::Role::Maker ? maker_ : taker_;
    SwapWallet& honest = row.liar == Swap::Role::Maker ? taker_ : maker_;
    const std::string sent = SentAsset(row.lie, row.trade);
    const bool holdEther = !sent.empty() && !IsBitcoin(sent);
    if (holdEther)
        testbed->HoldEtherBlocks(true);
    const std::string id = StartSwap(row.trade);
    ASSERT_FALSE(id.empty());
    const std::string secret = Stored(taker_, id)->communication.secret_plain;
    ASSERT_FALSE(secret.empty());

    if (row.liarStops != Moment::Never) {
        ASSERT_TRUE(Reach(id, row.liarStops, row.trade));
        ASSERT_NO_FATAL_FAILURE(StopProcessor(liar));
    }
    ASSERT_TRUE(Reach(id, row.lie, row.trade));
    const Swap truth = *Stored(liar, id);
    ASSERT_TRUE(liar->SendSwapData(id, row.action, row.success, Claimed(row.alpha, truth, "alpha", liar),
        Claimed(row.beta, truth, "beta", liar)));
    ASSERT_TRUE(honest->AwaitSwap(id, [&](const Swap& swap) { return Applied(swap, row.action); }))
        << "the report passed the checks of its form and was taken in";

    // Some passes under the lie, with nothing mined.
    honest->WaitFor([] { return false; }, std::chrono::seconds(3));
    const std::optional<Swap> underTheLie = honest->LastSwap(id);
    ASSERT_TRUE(underTheLie);
    if (row.lie == Moment::TakerFundingSent) {
        EXPECT_TRUE(underTheLie->beta_blockchain_state.fund.tx.empty()) << "the maker funded against an unmined funding";
    }
    if (row.lie == Moment::MakerFundingSent) {
        EXPECT_TRUE(underTheLie->beta_blockchain_state.redeem.tx.empty()) << "the taker redeemed an unmined funding";
        EXPECT_FALSE(testbed->Broadcast(secret)) << "the secret left before beta's funding was mined";
    }
    if (row.ending == Ending::Refunded && OwnFunding(*underTheLie)) {
        EXPECT_FALSE(underTheLie->IsFinishedState()) << "its funds are still locked";
    }
    if (holdEther)
        testbed->HoldEtherBlocks(false);

    Outcome outcome = Outcome::Swapped;
    if (row.ending == Ending::Swapped) {
        ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << Describe(taker_, id);
        ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
        ExpectBothFinishedSwapped(id);
    } else {
        const bool swappedAnyway = row.ending == Ending::Either
            && AwaitStored(taker_, id, Finished, std::chrono::seconds(20))
            && AwaitStored(maker_, id, Finished, std::chrono::seconds(20));
        if (!swappedAnyway) {
            ASSERT_NO_FATAL_FAILURE(RunPastBothExpiries(id, row.liarStops != Moment::Never ? &liar : nullptr));
            ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
        }
        const std::optional<Swap> taker = Stored(taker_, id);
        ASSERT_TRUE(taker);
        outcome = taker->IsBetaRedeemed() ? Outcome::Swapped : Outcome::Refunded;
        if (row.ending == Ending::Refunded) {
            EXPECT_EQ(outcome, Outcome::Refunded);
        }
    }
    ExpectAccounted(id, outcome);

    const std::optional<Swap> maker = Stored(maker_, id);
    ASSERT_TRUE(maker);
    if (maker->beta_blockchain_state.fund.tx.empty()) {
        EXPECT_FALSE(testbed->Broadcast(secret)) << "the secret left though beta was never funded";
    }
    if (row.liar == Swap::Role::Taker && row.alpha == Claim::MadeUpFunding) {
        EXPECT_TRUE(maker->beta_blockchain_state.fund.tx.empty()) << "the maker funded against a made-up funding";
    }
    if (row.beta == Claim::ForeignHtlc && outcome == Outcome::Swapped) {
        const std::optional<Swap> taker = Stored(taker_, id);
        ASSERT_TRUE(taker);
        const auto location = [](const Swap& swap) {
            return Lower(nlohmann::json(swap.beta_blockchain_state).at("htlc_location").dump());
        };
        EXPECT_EQ(location(*taker), location(*maker))
            << "the taker recorded the HTLC the maker funded";
    }
    if (row.beta == Claim::ForeignHtlc && !IsBitcoin(row.trade.beta) && outcome == Outcome::Swapped) {
        const std::optional<Swap> taker = Stored(taker_, id);
        ASSERT_TRUE(taker);
        const auto& real = std::get<kalvren::peertopeer::BlockchainState::EthLikeHtlcLocation>(
            maker->beta_blockchain_state.htlc_location);
        const nlohmann::json redeem = testbed->Ethereum().Node().GetTransactionByHash(
            Prefixed(taker->beta_blockchain_state.redeem.tx));
        ASSERT_FALSE(redeem.is_null());
        EXPECT_EQ(Lower(redeem.at("to").get<std::string>()), Lower(real.htlc_address)) << "the secret went to the HTLC";
    }
}

using protocol::fund_exec_action;
using protocol::redeem_exec_action;
using protocol::refund_exec_action;
using protocol::timelock_verify_action;
constexpr Swap::Role kMaker = Swap::Role::Maker;
constexpr Swap::Role kTaker = Swap::Role::Taker;

INSTANTIATE_TEST_SUITE_P(Lies, HostileCounterpartEndToEndTest,
    ::testing::Values(
        // A maker that never funds reports a failure with a redeem of alpha and a funding of
        // beta, both made up, the HTLC at its own address.
        HostileRow { "MakerNeverFundsAndReportsAlphaRedeemed", kBtcForEth, kMaker, Moment::Handshake,
            Moment::TakerFunded, redeem_exec_action, false, Claim::MadeUpRedeem, Claim::MadeUpFunding, Ending::Refunded },
        HostileRow { "MakerNeverFundsAndReportsAlphaRedeemedOnBitcoin", kEthForBtc, kMaker, Moment::Handshake,
            Moment::TakerFunded, redeem_exec_action, false, Claim::MadeUpRedeem, Claim::MadeUpFunding, Ending::Refunded },
        // A party reports a funding it never made.
        HostileRow { "MakerReportsAFundingItNeverMade", kBtcForEth, kMaker, Moment::Handshake, Moment::TakerFunded,
            fund_exec_action, true, Claim::Truth, Claim::MadeUpFunding, Ending::Refunded },
        // Bitcoin's lookup of a transaction the chain does not have fails with an error.
        HostileRow { "MakerReportsAFundingItNeverMadeOnBitcoin", kEthForBtc, kMaker, Moment::Handshake,
            Moment::TakerFunded, fund_exec_action, true, Claim::Truth, Claim::MadeUpFunding, Ending::Refunded },
        HostileRow { "TakerReportsAFundingItNeverMade", kBtcForEth, kTaker, Moment::Handshake, Moment::Handshake,
            fund_exec_action, true, Claim::MadeUpFunding, Claim::Truth, Ending::Refunded },
        // A taker that never redeems reports a redeem of beta, or a refund of alpha, made up.
        HostileRow { "TakerReportsBetaRedeemed", kBtcForEth, kTaker, Moment::TakerFunded, Moment::MakerFunded,
            redeem_exec_action, true, Claim::Truth, Claim::MadeUpRedeem, Ending::Refunded },
        HostileRow { "TakerReportsAlphaRefunded", kBtcForEth, kTaker, Moment::TakerFunded, Moment::MakerFunded,
            refund_exec_action, true, Claim::MadeUpRefund, Claim::Truth, Ending::Refunded },
        HostileRow { "MakerReportsBetaRefunded", kBtcForEth, kMaker, Moment::Never, Moment::TakerFunded,
            refund_exec_action, true, Claim::Truth, Claim::MadeUpRefund, Ending::Swapped },
        // A funding in the mempool reported with a thousand confirmations: the other party waits
        // for its own count, and the true report that follows under the same action is no lie
        // that was used up.
        HostileRow { "TakerInflatesItsConfirmations", kBtcForEth, kTaker, Moment::Never, Moment::TakerFundingSent,
            fund_exec_action, true, Claim::InflatedFunding, Claim::Truth, Ending::Swapped },
        HostileRow { "MakerInflatesItsConfirmations", kBtcForEth, kMaker, Moment::Never, Moment::MakerFundingSent,
            fund_exec_action, true, Claim::Truth, Claim::InflatedFunding, Ending::Swapped },
        // A real funding reported at an address of the maker's wallet: the taker finds the real
        // HTLC from the funding itself and redeems it.
        HostileRow { "MakerNamesAForeignHtlc", kBtcForEth, kMaker, Moment::Never, Moment::MakerFundingSent,
            fund_exec_action, true, Claim::Truth, Claim::ForeignHtlc, Ending::Swapped },
        HostileRow { "MakerNamesAForeignHtlcOnBitcoin", kEthForBtc, kMaker, Moment::Never, Moment::MakerFundingSent,
            fund_exec_action, true, Claim::Truth, Claim::ForeignHtlc, Ending::Swapped },
        // A failure report at each state, the reporter going on as an honest wallet.
        HostileRow { "TakerFailsAtTheHandshake", kBtcForEth, kTaker, Moment::Never, Moment::Handshake,
            timelock_verify_action, false, Claim::Truth, Claim::Truth, Ending::Refunded },
        HostileRow { "MakerFailsAtTheHandshake", kBtcForEth, kMaker, Moment::Never, Moment::Handshake,
            timelock_verify_action, false, Claim::Truth, Claim::Truth, Ending::Refunded },
        // The maker funds as soon as its lookup finds the taker's funding mined: the failure
        // comes while that funding waits for its block, so that the maker has not funded yet.
        HostileRow { "TakerFailsOnceItsFundingIsSent", kBtcForEth, kTaker, Moment::Never, Moment::TakerFundingSent,
            timelock_verify_action, false, Claim::Truth, Claim::Truth, Ending::Refunded },
        HostileRow { "MakerFailsOnceTheTakerFunded", kEthForBtc, kMaker, Moment::Never, Moment::TakerFunded,
            timelock_verify_action, false, Claim::Truth, Claim::Truth, Ending::Either },
        HostileRow { "MakerFailsOnceItFunded", kBtcForEth, kMaker, Moment::Never, Moment::MakerFunded,
            timelock_verify_action, false, Claim::Truth, Claim::Truth, Ending::Either },
        HostileRow { "TakerFailsOnceBothFunded", kEthForBtc, kTaker, Moment::Never, Moment::MakerFunded,
            timelock_verify_action, false, Claim::Truth, Claim::Truth, Ending::Either }),
    [](const ::testing::TestParamInfo<HostileRow>& info) { return std::string(info.param.name); });

// A maker whose verified beta funding leaves the chain: Ether's chain reverted to a snapshot from
// before it; Bitcoin's block of it invalidated while the node's mempool is empty, so that the node
// does not take it back into its mempool.
enum class Afterwards {
    // The liar stays away until the beta expiry; the funding stays gone.
    Gone,
    // Bitcoin: the liar saw its funding mined (its processor held from then on). Its wallet then
    // spends the funding's coins elsewhere and that spend is mined, so that the funding can never
    // be mined again; then it is gone until the beta expiry and comes back as a restarted wallet.
    DoubleSpent,
    // Bitcoin: the liar stops once its funding is sent, so that its record never holds it as
    // confirmed; while it is away its wallet spends the funding's coins elsewhere, as above.
    DoubleSpentWhileAway,
    // The funding is sent again and mined before the redeem margin, the liar going on as an
    // honest wallet, and the swap completes.
    Returns,
};

struct TakenBackRow {
    const char* name;
    Trade trade;
    Afterwards afterwards;
};

void PrintTo(const TakenBackRow& row, std::ostream* out) { *out << row.name; }

// The maker stops once its funding is sent, so that the redeem waits for the permission only
// the liar gives: once its funding is gone. While it is gone the taker sends no redeem and its
// secret reaches neither chain's server; the taker ends whole by the refund of alpha, or the
// trade completes once the funding is back.
class FundingTakenBackEndToEndTest : public HostileEndToEndTest, public ::testing::WithParamInterface<TakenBackRow> {
protected:
    // The block that holds the mined Bitcoin transaction.
    static std::string BlockOf(const std::string& txid)
    {
        const nlohmann::json tx = testbed->Bitcoin().Node().RestGet("/tx/" + txid);
        return tx.is_object() && tx.contains("block") && tx.at("block").is_string() ? tx.at("block").get<std::string>()
                                                                                    : std::string();
    }

    // The maker's wallet pays its own address from the coins of its funding `mined` (as the node
    // showed it while it was mined), which the node no longer has: it holds one coin, so any
    // payment spends an input of the funding. The payment is mined, and the node refuses the
    // funding's `raw` transaction from then on. The payment's fee is the maker's loss beside the
    // swap's own.
    void DoubleSpend(const nlohmann::json& mined, const std::string& raw)
    {
        ASSERT_TRUE(mined.is_object() && mined.contains("inputs"));
        const std::string spend = maker_->Send("BTC", maker_->Address("BTC"), "0.05");
        ASSERT_TRUE(testbed->AwaitMining([&] { return !BlockOf(spend).empty(); }));
        const nlohmann::json spent = testbed->Bitcoin().Node().RestGet("/tx/" + spend);
        ASSERT_TRUE(spent.is_object());
        const auto prevouts = [](const nlohmann::json& tx) {
            std::set<std::string> outpoints;
            for (const nlohmann::json& input : tx.at("inputs")) {
                const nlohmann::json& prevout = input.at("prevout");
                outpoints.insert(prevout.at("hash").get<std::string>() + ":" + std::to_string(prevout.at("index").get<int>()));
            }
            return outpoints;
        };
        const std::set<std::string> taken = prevouts(spent);
        const std::set<std::string> funded = prevouts(mined);
        ASSERT_TRUE(std::any_of(funded.begin(), funded.end(), [&](const std::string& outpoint) { return taken.count(outpoint) > 0; }))
            << "the payment spends none of the funding's coins";
        EXPECT_FALSE(testbed->Bitcoin().Node().SendRawTransaction(raw, mined.at("hash").get<std::string>()))
            << "the node still takes the funding";
        makerBefore_.btc -= spent.at("fee").get<std::uint64_t>();
    }

    static int Withdrawals(const Swap& swap)
    {
        return static_cast<int>(std::count_if(swap.logs.begin(), swap.logs.end(), [](const kalvren::peertopeer::SwapLog& entry) {
            return entry.GetLog().contains(QStringLiteral("is no longer on the chain"));
        }));
    }
};

TEST_P(FundingTakenBackEndToEndTest, TheSecretStaysWhileTheFundingIsGone)
{
    const TakenBackRow& row = GetParam();
    const bool bitcoin = IsBitcoin(row.trade.beta);
    // The maker that double-spends its funding stops only once it saw the funding mined, so that
    // its record holds it as confirmed; the others stop once it is sent. The taker waits at its
    // own funding's confirmation meanwhile: verifying the maker's funding earlier, it would have
    // the honest maker let it redeem before the maker's hold.
    const bool held = row.afterwards == Afterwards::DoubleSpent;
    const bool doubleSpent = held || row.afterwards == Afterwards::DoubleSpentWhileAway;
    if (held) {
        ASSERT_NO_THROW(maker_->HoldAt(Swap::State::FundSucceed));
        ASSERT_NO_THROW(taker_->HoldAt(Swap::State::FundSucceed));
    }
    const std::string id = StartSwap(row.trade);
    ASSERT_FALSE(id.empty());
    const std::string secret = Stored(taker_, id)->communication.secret_plain;
    ASSERT_FALSE(secret.empty());
    std::string snapshot;
    if (!bitcoin) {
        snapshot = testbed->Ethereum().Node().Rpc("evm_snapshot").get<std::string>();
        testbed->HoldEtherBlocks(true);
    }
    if (held) {
        ASSERT_TRUE(Reach(id, Moment::MakerFunded, row.trade));
        ASSERT_FALSE(Stored(taker_, id)->beta_blockchain_state.fund.verified) << Describe(taker_, id);
        ASSERT_NO_THROW(taker_->ReleaseHold());
    } else {
        ASSERT_TRUE(Reach(id, Moment::MakerFundingSent, row.trade));
        ASSERT_NO_FATAL_FAILURE(StopProcessor(maker_));
    }
    // The stopped maker still tells the taker where its funding is.
    ASSERT_TRUE(maker_->SendSwapData(id, protocol::fund_exec_action, true, nlohmann::json::object()));
    if (!bitcoin)
        testbed->HoldEtherBlocks(false);
    ASSERT_TRUE(testbed->AwaitMining([&] {
        const std::optional<Swap> swap = taker_->LastSwap(id);
        return swap && swap->beta_blockchain_state.fund.verified;
    })) << Describe(taker_, id);
    const std::string funding = Stored(maker_, id)->beta_blockchain_state.fund.tx;
    ASSERT_FALSE(funding.empty());
    // The funding the maker signed, as it noted it before its broadcast.
    const std::optional<nlohmann::json> note = Stored(maker_, id)->GetLastTxInfo("beta", "fund");
    ASSERT_TRUE(note && note->contains("raw"));
    const std::string raw = note->at("raw").get<std::string>();

    if (bitcoin) {
        const nlohmann::json mined = testbed->Bitcoin().Node().RestGet("/tx/" + funding);
        const std::string block = BlockOf(funding);
        ASSERT_FALSE(block.empty());
        ASSERT_TRUE(testbed->Bitcoin().Node().GetRawMempool().empty()) << "the node would take the funding back in";
        testbed->Bitcoin().Node().Rpc("invalidateblock", { block });
        ASSERT_TRUE(BlockOf(funding).empty() || testbed->Bitcoin().Node().RestGet("/tx/" + funding).is_null());
        if (doubleSpent) {
            ASSERT_NO_FATAL_FAILURE(DoubleSpend(mined, raw));
        }
    } else {
        ASSERT_TRUE(testbed->Ethereum().Node().Rpc("evm_revert", { snapshot }).get<bool>());
        // Ganache may go on listing a transaction of a dropped block as pending, never mining it.
        const nlohmann::json after = testbed->Ethereum().Node().GetTransactionByHash(Prefixed(funding));
        ASSERT_TRUE(after.is_null() || after.at("blockNumber").is_null()) << "the funding is no longer mined";
    }
    // The liar lets the taker redeem, now that there is nothing to redeem.
    ASSERT_TRUE(maker_->SendSwapData(id, protocol::allow_redeem_action, true, nlohmann::json::object()));
    // Handed to the maker's connection is not yet sent: a process killed now may take the
    // message with it.
    ASSERT_TRUE(taker_->AwaitSwap(id, [](const Swap& swap) { return swap.GetAllowRedeemPermission("beta"); }))
        << Describe(taker_, id);
    // A held processor stays so until its process ends.
    if (held)
        maker_->Kill();
    // The taker learns it from its own lookups of the chain, each of which may wait out the
    // Electrum request's time-out on a busy machine.
    ASSERT_TRUE(taker_->WaitFor([&] {
        const std::optional<Swap> swap = taker_->LastSwap(id);
        return swap && !swap->beta_blockchain_state.fund.verified;
    }, std::chrono::seconds(60))) << Describe(taker_, id);
    // Some passes without the funding, with nothing mined.
    taker_->WaitFor([] { return false; }, std::chrono::seconds(3));
    const std::optional<Swap> without = taker_->LastSwap(id);
    ASSERT_TRUE(without);
    EXPECT_TRUE(without->beta_blockchain_state.redeem.tx.empty());
    EXPECT_EQ(Withdrawals(*without), 1) << "one entry says the verification was withdrawn";
    EXPECT_FALSE(testbed->Broadcast(secret)) << "the secret left while the funding was gone";

    if (row.afterwards != Afterwards::Returns) {
        ASSERT_NO_FATAL_FAILURE(RunPastBothExpiries(id, &maker_, held));
        const std::optional<Swap> taker = Stored(taker_, id);
        const std::optional<Swap> maker = Stored(maker_, id);
        ASSERT_TRUE(taker && maker);
        EXPECT_TRUE(taker->IsAlphaRefunded());
        EXPECT_FALSE(taker->IsBetaRedeemed());
        EXPECT_FALSE(maker->IsAlphaRedeemed()) << "the maker took the taker's coins";
        // Back after the swap could no longer complete, the maker signs no new Bitcoin funding:
        // the one it noted is sent again or given up. (An Ether funding stuck in the mempool may
        // have been replaced by one of its nonce before, only one of which can be mined.)
        if (bitcoin) {
            EXPECT_EQ(maker->GetTxInfos("beta", "fund").size() + maker->GetRemovedTxInfos("beta", "fund").size(), 1u)
                << Describe(maker_, id);
        }
        if (doubleSpent) {
            // Its funding can never be mined: the maker's swap ends with nothing to refund.
            EXPECT_TRUE(maker->beta_blockchain_state.fund.tx.empty()) << Describe(maker_, id);
            EXPECT_TRUE(maker->beta_blockchain_state.refund.tx.empty()) << Describe(maker_, id);
        }
        EXPECT_FALSE(testbed->Broadcast(secret)) << "the secret left after the funding was gone";
        ExpectAccounted(id, Outcome::Refunded);
        return;
    }
    // The funding the maker signed comes back, and the maker goes on as an honest wallet.
    if (bitcoin) {
        ASSERT_TRUE(testbed->Bitcoin().Node().SendRawTransaction(raw, funding));
        // A chain leaves its latest block only for a branch with more work, as the wallets'
        // header chains follow it: the funding's new block and one after it outweigh the block
        // the node dropped.
        testbed->Bitcoin().Miner().Mine(2);
    } else {
        // Ganache mines a dropped transaction only once it is sent again.
        testbed->Ethereum().Node().Rpc("eth_sendRawTransaction", { Prefixed(raw) });
        testbed->Ethereum().Node().Rpc("evm_mine");
    }
    StartProcessor(maker_);
    ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << Describe(taker_, id);
    ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
    ExpectBothFinishedSwapped(id);
    ExpectAccounted(id, Outcome::Swapped);
}

INSTANTIATE_TEST_SUITE_P(Fundings, FundingTakenBackEndToEndTest,
    ::testing::Values(TakenBackRow { "EtherRevertedAndGone", kBtcForEth, Afterwards::Gone },
        TakenBackRow { "EtherRevertedThenBack", kBtcForEth, Afterwards::Returns },
        TakenBackRow { "BitcoinBlockInvalidatedAndGone", kEthForBtc, Afterwards::Gone },
        TakenBackRow { "BitcoinDoubleSpent", kEthForBtc, Afterwards::DoubleSpent },
        TakenBackRow { "BitcoinDoubleSpentWhileAway", kEthForBtc, Afterwards::DoubleSpentWhileAway },
        TakenBackRow { "BitcoinBlockInvalidatedThenBack", kEthForBtc, Afterwards::Returns }),
    [](const ::testing::TestParamInfo<TakenBackRow>& info) { return std::string(info.param.name); });

// A taker accepts a second order of the same maker and sends for it a request with the secret
// hash, expiries and addresses of its first swap, so that the alpha HTLC would be the first one's
// and one funding would pay for both: the maker declines it as invalid terms and funds nothing
// for it, and the first swap completes with every unit accounted for.
TEST_F(HostileEndToEndTest, TheMakerDeclinesASecondRequestWithAUsedSecretHash)
{
    const std::string id = StartSwap(kBtcForEth);
    ASSERT_FALSE(id.empty());
    const std::string second = orderflow::PlaceAndAccept(*maker_, *taker_, OrderOf(kBtcForEth));
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(taker_->SendSwapRequest(second, id));
    ASSERT_TRUE(maker_->AwaitSwap(second, [](const Swap& swap) { return swap.error_state; })) << Describe(maker_, second);
    const std::optional<Swap> declined = Stored(maker_, second);
    ASSERT_TRUE(declined);
    EXPECT_TRUE(declined->communication.secret_hash.empty()) << "no term of the request was taken";
    // The failed swap may have been closed since, with an entry of its own after the reason.
    EXPECT_TRUE(std::any_of(declined->logs.begin(), declined->logs.end(),
        [](const kalvren::peertopeer::SwapLog& entry) { return entry.GetLog() == Swap::kInvalidTermsReason; }))
        << Describe(maker_, second);

    ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << Describe(taker_, id);
    ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
    ExpectBothFinishedSwapped(id);
    EXPECT_TRUE(Stored(maker_, second)->beta_blockchain_state.fund.tx.empty()) << "the maker funded the second swap";
    ExpectAccounted(id, Outcome::Swapped);
}

// The taker redeems beta in the last minutes before its expiry, its clock an hour behind so that
// its own redeem margin does not hold it back, and is gone before it reports the redeem. The
// maker, which scans for the secret at every pass so close to the beta expiry, finds the redeem
// on the chain in time, takes the secret from it and redeems alpha long before the taker could
// take alpha back.
TEST_F(HostileEndToEndTest, TheMakerLearnsTheSecretOfARedeemInTheLastMinutes)
{
    const std::string id = StartSwap(kBtcForEth);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(Reach(id, Moment::TakerFunded, kBtcForEth));
    ASSERT_NO_FATAL_FAILURE(StopProcessor(taker_));
    ASSERT_TRUE(Reach(id, Moment::MakerFunded, kBtcForEth));

    const std::optional<Swap> terms = Stored(taker_, id);
    ASSERT_TRUE(terms);
    const std::int64_t ahead = terms->communication.beta_expiry - 90 - testbed->Now();
    testbed->JumpTime(ahead, { &maker_ });
    taker_->Advance(ahead - 3600);
    testbed->HoldEtherBlocks(true);
    StartProcessor(taker_);
    ASSERT_TRUE(taker_->WaitFor(
        [&] {
            const std::optional<Swap> swap = taker_->LastSwap(id);
            return swap && !swap->beta_blockchain_state.redeem.tx.empty();
        },
        std::chrono::seconds(60)));
    // The redeem is stored before it is sent: the kill waits until the node holds it.
    const std::string redeem = Prefixed(taker_->LastSwap(id)->beta_blockchain_state.redeem.tx);
    ASSERT_TRUE(taker_->WaitFor(
        [&] { return !testbed->Ethereum().Node().GetTransactionByHash(redeem).is_null(); }, std::chrono::seconds(60)))
        << Describe(taker_, id);
    taker_->Kill();
    testbed->HoldEtherBlocks(false);

    ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
    const std::optional<Swap> maker = Stored(maker_, id);
    ASSERT_TRUE(maker);
    EXPECT_TRUE(maker->IsAlphaRedeemed());
    EXPECT_FALSE(Applied(*maker, protocol::redeem_exec_action)) << "the taker never reported its redeem";
    ASSERT_NO_THROW(testbed->Start(taker_));
    ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << Describe(taker_, id);
    ExpectBothFinishedSwapped(id);
    ExpectAccounted(id, Outcome::Swapped);
}

// The taker redeems beta and then reports a failure, while the maker's processor was stopped:
// the maker takes in the redeem report and the failure together, and on its error path still
// takes the secret from the redeem on the chain and redeems alpha.
TEST_F(HostileEndToEndTest, TheMakerRedeemsAlphaThoughTheTakerReportsAFailureAfterItsRedeem)
{
    const std::string id = StartSwap(kBtcForEth);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(testbed->AwaitMining([&] {
        const std::optional<Swap> swap = taker_->LastSwap(id);
        return swap && swap->GetAllowRedeemPermission("beta");
    }));
    ASSERT_NO_FATAL_FAILURE(StopProcessor(maker_));
    ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << Describe(taker_, id);
    ASSERT_TRUE(taker_->SendSwapData(id, protocol::timelock_verify_action, false, nlohmann::json::object()));

    StartProcessor(maker_);
    ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
    const std::optional<Swap> maker = Stored(maker_, id);
    ASSERT_TRUE(maker);
    EXPECT_TRUE(Applied(*maker, protocol::timelock_verify_action)) << "the failure report was taken in";
    EXPECT_TRUE(maker->IsAlphaRedeemed());
    ExpectAccounted(id, Outcome::Swapped);
}

// How the hostile taker redeems beta. It never acknowledged the maker's funding (its processor
// is held from its own funding on) and it never uses the wallet it declared.
enum class Route {
    // Ether and tokens: the redeem call comes from a node account, not the taker's wallet.
    OtherAccount,
    // Ether: a node account calls a forwarding contract, which calls the HTLC: the secret is in
    // no transaction's call data to the HTLC, only in the HTLC's "redeemed" log.
    ThroughContract,
    // Ether: the taker reports a redeem from a node account that waits for its block, then
    // replaces it by another of the same nonce with a higher fee; the reported one never
    // reaches a block.
    Replaced,
    // Bitcoin: the taker's key signs a redeem that pays an address it never declared; the maker
    // looks while that redeem is still in the mempool.
    UndeclaredPayeeInMempool,
};

struct RouteRow {
    const char* name;
    Trade trade;
    Route route;
};

void PrintTo(const RouteRow& row, std::ostream* out) { *out << row.name; }

// A hostile taker that never acknowledges the maker's funding redeems beta by a route it never
// declared. The maker finds the secret on its own chain at once, wherever the chain shows it,
// and redeems alpha: both parties' amounts are accounted from the chains, the maker's whole.
class SecretRouteEndToEndTest : public HostileEndToEndTest, public ::testing::WithParamInterface<RouteRow> {
protected:
    // A row that failed while Ether blocks were held leaves the chain to the next one mining.
    void TearDown() override { testbed->HoldEtherBlocks(false); }

    // Sends a call of a node account (which pays its fee, none of the parties) and gives its hash.
    static std::string NodeCall(int account, const std::string& to, const std::string& data,
        std::optional<std::uint64_t> nonce = std::nullopt, std::uint64_t gasPrice = kalvren::test::Ganache::kGasPrice)
    {
        const auto quantity = [](std::uint64_t value) {
            char text[19];
            std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
            return std::string(text);
        };
        nlohmann::json call = { { "from", kalvren::test::Ganache::AccountAddress(account) }, { "data", data },
            { "gas", quantity(500000) }, { "gasPrice", quantity(gasPrice) } };
        if (!to.empty())
            call["to"] = to;
        if (nonce)
            call["nonce"] = quantity(*nonce);
        return testbed->Ethereum().Node().Rpc("eth_sendTransaction", nlohmann::json::array({ call })).get<std::string>();
    }

    static std::uint64_t PendingNonce(int account)
    {
        const std::string text = testbed->Ethereum()
                                     .Node()
                                     .Rpc("eth_getTransactionCount", { kalvren::test::Ganache::AccountAddress(account), "pending" })
                                     .get<std::string>();
        return std::stoull(text, nullptr, 16);
    }

    // The taker's way to beta's HTLC, with the secret; the hash of the redeem the maker must find.
    std::string RedeemBeta(const RouteRow& row, const Swap& maker, const std::string& secret)
    {
        constexpr int kStranger = 7;
        if (row.route == Route::UndeclaredPayeeInMempool) {
            const auto& location = std::get<kalvren::peertopeer::BlockchainState::BtcLikeHtlcLocation>(
                maker.beta_blockchain_state.htlc_location);
            const kalvren::test::RegtestKey payee(0x5a);
            return taker_->RedeemBitcoinHtlc(location.txid, location.vout.value_or(-1),
                static_cast<std::uint64_t>(SwapTestbed::BaseUnits("BTC", row.trade.betaAmount)), maker.beta_contract, secret,
                kalvren::crypto::EncodeHex(std::vector<std::uint8_t>(payee.hash.begin(), payee.hash.end())), kRedeemFee);
        }
        const std::string htlc = std::get<kalvren::peertopeer::BlockchainState::EthLikeHtlcLocation>(
            maker.beta_blockchain_state.htlc_location).htlc_address;
        EXPECT_FALSE(htlc.empty());
        switch (row.route) {
        case Route::OtherAccount: return NodeCall(kStranger, htlc, Prefixed(secret));
        case Route::ThroughContract: {
            const std::string creation = NodeCall(kStranger, "", kalvren::test::ForwardingContractCode(Lower(htlc)));
            const nlohmann::json receipt = testbed->Ethereum().Node().GetTransactionReceipt(creation);
            EXPECT_FALSE(receipt.is_null());
            return NodeCall(kStranger, receipt.at("contractAddress").get<std::string>(), Prefixed(secret));
        }
        case Route::Replaced: {
            testbed->HoldEtherBlocks(true);
            const std::uint64_t nonce = PendingNonce(kStranger);
            const std::string reported = NodeCall(kStranger, htlc, Prefixed(secret), nonce);
            EXPECT_TRUE(taker_->SendSwapData(maker.id, protocol::redeem_exec_action, true, nlohmann::json::object(),
                { { "redeem_tx", reported } }));
            EXPECT_TRUE(maker_->AwaitSwap(maker.id, [&](const Swap& swap) {
                return Lower(Prefixed(swap.beta_blockchain_state.redeem.tx)) == Lower(reported);
            })) << "the maker looks at the reported redeem";
            const std::string replacement
                = NodeCall(kStranger, htlc, Prefixed(secret), nonce, 2 * kalvren::test::Ganache::kGasPrice);
            testbed->HoldEtherBlocks(false);
            EXPECT_TRUE(testbed->AwaitMining(
                [&] { return !testbed->Ethereum().Node().GetTransactionReceipt(replacement).is_null(); }));
            EXPECT_TRUE(testbed->Ethereum().Node().GetTransactionReceipt(reported).is_null()) << "the reported redeem was mined";
            return replacement;
        }
        case Route::UndeclaredPayeeInMempool: break;
        }
        return {};
    }

    static constexpr std::uint64_t kRedeemFee = 5000;
};

TEST_P(SecretRouteEndToEndTest, TheMakerRedeemsAlphaWithTheSecretWhereverItShows)
{
    const RouteRow& row = GetParam();
    const bool bitcoin = IsBitcoin(row.trade.beta);
    // Held at its own funding's confirmation, the taker never verifies beta: it acknowledges
    // nothing of the maker's funding.
    ASSERT_NO_THROW(taker_->HoldAt(Swap::State::FundSucceed));
    const std::string id = StartSwap(row.trade);
    ASSERT_FALSE(id.empty());
    const std::string secret = Stored(taker_, id)->communication.secret_plain;
    ASSERT_FALSE(secret.empty());
    ASSERT_TRUE(Reach(id, Moment::MakerFunded, row.trade)) << Describe(maker_, id);
    const std::optional<Swap> funded = Stored(maker_, id);
    ASSERT_TRUE(funded);
    ASSERT_TRUE(funded->communication.secret_plain.empty());

    const std::string redeem = RedeemBeta(row, *funded, secret);
    ASSERT_FALSE(HasFailure());
    ASSERT_FALSE(redeem.empty());
    // Past the scan's throttle; Bitcoin blocks are not mined meanwhile.
    maker_->Advance(kScanThrottleSecs);
    if (bitcoin) {
        ASSERT_TRUE(maker_->WaitFor([&] {
            const std::optional<Swap> swap = maker_->LastSwap(id);
            return swap && !swap->alpha_blockchain_state.redeem.tx.empty();
        }, std::chrono::seconds(90))) << Describe(maker_, id);
        const std::vector<std::string> mempool = testbed->Bitcoin().Node().GetRawMempool();
        EXPECT_NE(std::find(mempool.begin(), mempool.end(), redeem), mempool.end())
            << "the taker's redeem was mined before the maker redeemed";
    }
    ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
    const std::optional<Swap> maker = Stored(maker_, id);
    ASSERT_TRUE(maker);
    EXPECT_TRUE(maker->IsAlphaRedeemed()) << Describe(maker_, id);
    EXPECT_FALSE(maker->error_state);
    EXPECT_FALSE(Applied(*maker, protocol::fund_verify_action)) << "the taker acknowledged the maker's funding";
    // The reported redeem that never reached a block gave the secret already.
    if (row.route != Route::Replaced) {
        EXPECT_EQ(Lower(Prefixed(maker->beta_blockchain_state.redeem.tx)), Lower(Prefixed(redeem)))
            << "the maker recorded the redeem the chain shows";
    }

    if (!bitcoin) {
        // The HTLC pays the taker's agreed address whoever calls it.
        ExpectAccounted(id, Outcome::Swapped);
    } else {
        // The taker's redeem paid an address it never declared: the taker's wallet paid alpha
        // and got nothing, the address got beta less the redeem's fee.
        while (testbed->MinePending()) {
        }
        const std::optional<Swap> taker = Stored(taker_, id);
        ASSERT_TRUE(taker);
        Holdings takerExpected = takerBefore_;
        takerExpected.Of(row.trade.alpha) -= SwapTestbed::BaseUnits(row.trade.alpha, row.trade.alphaAmount);
        takerExpected.eth -= testbed->FeesOf(*taker).eth;
        takerExpected.btc -= testbed->FeesOf(*taker).btc;
        EXPECT_EQ(testbed->HoldingsOf(taker_), takerExpected);
        Holdings makerExpected = makerBefore_;
        makerExpected.Of(row.trade.beta) -= SwapTestbed::BaseUnits(row.trade.beta, row.trade.betaAmount);
        makerExpected.Of(row.trade.alpha) += SwapTestbed::BaseUnits(row.trade.alpha, row.trade.alphaAmount);
        makerExpected.eth -= testbed->FeesOf(*maker).eth;
        makerExpected.btc -= testbed->FeesOf(*maker).btc;
        EXPECT_EQ(testbed->HoldingsOf(maker_), makerExpected);
        const nlohmann::json paid = testbed->Bitcoin().Node().RestGet("/tx/" + redeem);
        ASSERT_TRUE(paid.is_object());
        EXPECT_EQ(paid.at("outputs").at(0).at("address").get<std::string>(), kalvren::test::RegtestKey(0x5a).WitnessAddress());
        EXPECT_EQ(paid.at("outputs").at(0).at("value").get<std::uint64_t>(),
            static_cast<std::uint64_t>(SwapTestbed::BaseUnits("BTC", row.trade.betaAmount)) - kRedeemFee);
    }
    taker_->Kill();
}

INSTANTIATE_TEST_SUITE_P(Routes, SecretRouteEndToEndTest,
    ::testing::Values(RouteRow { "EtherFromAnotherAccount", kBtcForEth, Route::OtherAccount },
        RouteRow { "EtherThroughAnotherContract", kBtcForEth, Route::ThroughContract },
        RouteRow { "EtherReportedRedeemReplaced", kBtcForEth, Route::Replaced },
        RouteRow { "TokenFromAnotherAccount", kBtcForUsdt, Route::OtherAccount },
        RouteRow { "BitcoinToAnUndeclaredAddressInTheMempool", kEthForBtc, Route::UndeclaredPayeeInMempool }),
    [](const ::testing::TestParamInfo<RouteRow>& info) { return std::string(info.param.name); });

// The taker redeems beta just before the maker's refund of it reaches the chain: both were sent
// while the HTLC held its funds, the redeem goes first. The refund then moves nothing (the
// contract is gone on ganache, it refuses a second payout on anvil); the maker must not count
// it as its refund (which would keep it from redeeming alpha), redeems alpha with the secret,
// and both end swapped with every unit accounted for.
class RedeemBeforeRefundEndToEndTest : public HostileEndToEndTest, public ::testing::WithParamInterface<Trade> {
protected:
    void RedeemJustBeforeTheRefund()
    {
        const Trade& trade = GetParam();
        const std::string id = StartSwap(trade);
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(Reach(id, Moment::TakerFunded, trade));
        ASSERT_NO_FATAL_FAILURE(StopProcessor(taker_));
        ASSERT_TRUE(Reach(id, Moment::MakerFunded, trade));
        const std::optional<Swap> funded = Stored(maker_, id);
        ASSERT_TRUE(funded);
        const std::string htlc = Lower(std::get<kalvren::peertopeer::BlockchainState::EthLikeHtlcLocation>(
            funded->beta_blockchain_state.htlc_location)
                                           .htlc_address);
        ASSERT_EQ(htlc.size(), 42u) << Describe(maker_, id);

        // The redeem goes out in the last minutes before the beta expiry, the taker's clock an
        // hour behind so that its own redeem margin does not hold it back; it waits at the relay.
        const std::int64_t betaExpiry = funded->communication.beta_expiry;
        JumpTo(betaExpiry - 90, { &maker_ });
        taker_->Advance(betaExpiry - 3690 - testbed->Now());
        kalvren::test::NodeRelay& relay = testbed->EtherRelay();
        relay.HoldBroadcasts(true, htlc.substr(2));
        StartProcessor(taker_);
        ASSERT_TRUE(taker_->WaitFor([&] { return relay.WaitingBroadcasts() >= 1; }, std::chrono::seconds(60)))
            << Describe(taker_, id);
        // The maker's clock and the chain past the beta refund: its refund waits behind the redeem.
        JumpTo(betaExpiry + 2 * Swap::kRefundDelaySecs + 60, { &maker_ });
        ASSERT_TRUE(maker_->WaitFor([&] { return relay.WaitingBroadcasts() >= 2; }, std::chrono::seconds(60)))
            << Describe(maker_, id);
        relay.HoldBroadcasts(false);

        ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
        const std::optional<Swap> maker = Stored(maker_, id);
        ASSERT_TRUE(maker);
        EXPECT_TRUE(maker->IsAlphaRedeemed()) << Describe(maker_, id);
        EXPECT_FALSE(maker->IsBetaRefunded()) << "a refund that moved nothing counted";
        ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << Describe(taker_, id);
        ExpectBothFinishedSwapped(id);
        ExpectAccounted(id, Outcome::Swapped);
    }
};

TEST_P(RedeemBeforeRefundEndToEndTest, TheMakerCountsOnlyTheRedeemAndRedeemsAlpha)
{
    RedeemJustBeforeTheRefund();
}

INSTANTIATE_TEST_SUITE_P(Betas, RedeemBeforeRefundEndToEndTest, ::testing::Values(kBtcForEth, kBtcForUsdt),
    [](const ::testing::TestParamInfo<Trade>& info) { return std::string(info.param.name); });

// The same on anvil, under today's rules.
class RedeemBeforeRefundOnAnvilEndToEndTest : public RedeemBeforeRefundEndToEndTest {
protected:
    static void SetUpTestSuite() { testbed = std::make_unique<SwapTestbed>(kalvren::test::EthereumNode::Anvil); }
};

TEST_P(RedeemBeforeRefundOnAnvilEndToEndTest, TheMakerCountsOnlyTheRedeemAndRedeemsAlpha)
{
    RedeemJustBeforeTheRefund();
}

INSTANTIATE_TEST_SUITE_P(Betas, RedeemBeforeRefundOnAnvilEndToEndTest, ::testing::Values(kBtcForEth, kBtcForUsdt),
    [](const ::testing::TestParamInfo<Trade>& info) { return std::string(info.param.name); });

} // namespace hostile_counterpart_end_to_end_test
