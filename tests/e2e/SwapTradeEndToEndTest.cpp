#include "SwapEndToEndFixture.h"

#include "support/OrderBookTestClient.h"
#include "support/OrderFlow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace swap_trade_end_to_end_test {

using namespace kalvren::test::e2e;

// A client knows the order's id from the book and, while both HTLCs are funded, sends each party
// what a counterpart would: a decline, and reports that its own redeem and refund happened. Both
// drop them and the trade completes.
TEST_F(SwapEndToEndTest, AThirdClientsDeclineAndSwapDataChangeNothing)
{
    const std::string id = StartSwap(kBtcForEth);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(AwaitStored(maker_, id, [](const Swap& swap) { return swap.beta_blockchain_state.fund.tx_conf > 0; }));

    kalvren::test::OrderBookTestClient intruder;
    ASSERT_TRUE(intruder.Open(testbed->OrderServer().Port()));
    GenericP2pMessage decline = NewMessage(kalvren::peertopeer::protocol::swap_decline);
    decline.mutable_swap_decline()->set_order_id(id);
    decline.mutable_swap_decline()->set_reason(Swap::kRequestFailedReason);
    Swap forged = *Stored(taker_, id);
    forged.beta_blockchain_state.redeem.tx = "0x" + std::string(64, 'b');
    forged.alpha_blockchain_state.refund.tx = std::string(64, 'c');
    std::vector<GenericP2pMessage> spoofed { decline };
    for (const auto action : { kalvren::peertopeer::protocol::redeem_exec_action,
             kalvren::peertopeer::protocol::refund_exec_action, kalvren::peertopeer::protocol::fund_exec_action }) {
        GenericP2pMessage data = NewMessage(kalvren::peertopeer::protocol::swap_data);
        *data.mutable_swap_data() = forged.CreateSwapData(action, action != kalvren::peertopeer::protocol::fund_exec_action);
        spoofed.push_back(data);
    }
    const QString notCounterpart = QStringLiteral("who is not its counterpart");
    for (const SwapWallet* victim : { &maker_, &taker_ }) {
        const int before = (*victim)->LogLines("swaps.log", notCounterpart);
        for (const GenericP2pMessage& message : spoofed)
            intruder.SendPeerMessage((*victim)->Uuid(), message);
        // Every forged message takes a relay hop and a database look-up; a loaded machine
        // needs more than the default wait for all of them.
        ASSERT_TRUE((*victim)->WaitFor([&] {
            return (*victim)->LogLines("swaps.log", notCounterpart) == before + static_cast<int>(spoofed.size());
        }, std::chrono::seconds(60)));
    }

    ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
    ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << Describe(taker_, id);
    ExpectBothFinishedSwapped(id);
    ExpectAccounted(id, Outcome::Swapped);
    EXPECT_TRUE(intruder.RelayedMessages().empty()) << "nothing is confirmed to the intruder";
    ExpectNoErrorNotices();
}

// The maker is gone for good once the taker has broadcast its funding: the taker refunds after
// the alpha expiry, and the maker, back afterwards, fails its swap having funded nothing.
TEST_F(SwapEndToEndTest, TheTakerRefundsWhenTheMakerNeverFunds)
{
    const std::string id = StartSwap(kBtcForEth);
    ASSERT_FALSE(id.empty());
    ASSERT_NO_FATAL_FAILURE(ExpectTakerRefundedWhenTheMakerNeverFunds(id));
}

// Both fund, and the taker is gone before it redeems: the maker takes its ether back after the
// beta expiry and finishes; the taker, back after the alpha expiry, takes its coins back.
TEST_F(SwapEndToEndTest, TheMakerRefundsWhenTheTakerNeverRedeems)
{
    const std::string id = StartSwap(kBtcForEth);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(AwaitStored(taker_, id, [](const Swap& swap) { return StateAtLeast(swap, Swap::State::FundSucceed); }));
    ASSERT_NO_FATAL_FAILURE(StopProcessor(taker_));
    ASSERT_TRUE(AwaitStored(maker_, id, [](const Swap& swap) { return swap.beta_blockchain_state.fund.tx_conf > 0; }));
    taker_->Kill();

    testbed->JumpTime(kPastBetaRefund, { &maker_ });
    ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
    testbed->JumpTime(kPastAlphaRefund - kPastBetaRefund, { &maker_ });
    ASSERT_NO_THROW(testbed->Start(taker_));
    ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << Describe(taker_, id);

    const std::optional<Swap> maker = Stored(maker_, id);
    const std::optional<Swap> taker = Stored(taker_, id);
    ASSERT_TRUE(maker && taker);
    EXPECT_EQ(maker->state, Swap::State::Finished) << maker->GetStateString();
    EXPECT_TRUE(maker->IsBetaRefunded());
    EXPECT_FALSE(maker->IsAlphaRedeemed());
    EXPECT_TRUE(taker->IsAlphaRefunded());
    EXPECT_FALSE(taker->IsBetaRedeemed());
    ExpectAccounted(id, Outcome::Refunded);
}

// Sends between the two wallets, of each currency, show in both histories: sent by the one to
// the other's address, received by the other from the one's, each of the amount sent and mined;
// both histories add up to what the wallets hold, the sender's with its fees.
TEST_F(SwapEndToEndTest, ASendBetweenTheWalletsShowsAtBothEndsMined)
{
    const struct {
        const char* code;
        const char* amount;
    } sends[] = { { "BTC", "0.0125" }, { "ETH", "0.25" }, { "USDT", "12.5" } };
    std::vector<std::string> hashes;
    for (const auto& send : sends)
        hashes.push_back(maker_->Send(send.code, taker_->Address(send.code), send.amount));
    while (testbed->MinePending()) {
    }
    const kalvren::core::AddressHistory makerHistory = maker_->History();
    const kalvren::core::AddressHistory takerHistory = taker_->History();
    for (std::size_t i = 0; i < std::size(sends); ++i) {
        const std::string& hash = hashes[i];
        const std::string code = sends[i].code;
        SCOPED_TRACE(code);
        // The row of the send in `history`, sent or received, naming `counterpart` alone.
        const auto expectRow = [&](const kalvren::core::AddressHistory& history, bool sentRow,
                                   const std::string& counterpart) {
            const auto row = std::find_if(history.begin(), history.end(), [&](const auto& entry) {
                return entry.tx_hash == hash && entry.direction == sentRow && entry.currency_name == code;
            });
            ASSERT_NE(row, history.end()) << (sentRow ? "sent" : "received");
            EXPECT_EQ(row->amount, sends[i].amount);
            EXPECT_TRUE(row->mined);
            const auto& named = sentRow ? row->to : row->from;
            ASSERT_TRUE(named && named->size() == 1);
            EXPECT_EQ(Lower(named->front()), Lower(counterpart));
        };
        expectRow(makerHistory, true, taker_->Address(code));
        expectRow(takerHistory, false, maker_->Address(code));
    }
    ExpectHistorySumsToHoldings(maker_, makerHistory);
    ExpectHistorySumsToHoldings(taker_, takerHistory);
}

// Every pair the wallet trades, in both directions, swaps whole, and both parties' histories show
// it as it happened on the chains.
class SwapPairEndToEndTest : public SwapEndToEndTest, public ::testing::WithParamInterface<Trade> {
protected:
    void ExpectTheTradeCompletesAndEveryUnitIsAccountedFor()
    {
        const std::string id = StartSwap(GetParam());
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << Describe(taker_, id);
        ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
        ExpectBothFinishedSwapped(id);
        ExpectAccounted(id, Outcome::Swapped);
        ExpectHistoriesShowTheSwap(id);
        ExpectNoErrorNotices();
    }
};

TEST_P(SwapPairEndToEndTest, TheTradeCompletesAndEveryUnitIsAccountedFor)
{
    ExpectTheTradeCompletesAndEveryUnitIsAccountedFor();
}

INSTANTIATE_TEST_SUITE_P(Pairs, SwapPairEndToEndTest, ::testing::Values(kBtcForEth, kEthForBtc, kBtcForUsdt, kUsdtForBtc),
    [](const ::testing::TestParamInfo<Trade>& info) { return std::string(info.param.name); });

// The same on anvil, which runs today's rules (a paid contract keeps its code): the Ether side
// of one pair and the token side of another, funded by either role.
class SwapPairOnAnvilEndToEndTest : public SwapPairEndToEndTest {
protected:
    static void SetUpTestSuite() { testbed = std::make_unique<SwapTestbed>(kalvren::test::EthereumNode::Anvil); }
};

TEST_P(SwapPairOnAnvilEndToEndTest, TheTradeCompletesAndEveryUnitIsAccountedFor)
{
    ExpectTheTradeCompletesAndEveryUnitIsAccountedFor();
}

INSTANTIATE_TEST_SUITE_P(Pairs, SwapPairOnAnvilEndToEndTest, ::testing::Values(kBtcForEth, kUsdtForBtc),
    [](const ::testing::TestParamInfo<Trade>& info) { return std::string(info.param.name); });

// The maker is gone from the moment it allowed the redeem, so the taker's report of its redeem
// never reaches it; back again, it finds the redeem on the chain by its own scan, takes the
// secret from it and redeems the alpha side. Ether's scan reads the explorer, Bitcoin's the
// Electrum server.
class SecretScanEndToEndTest : public SwapEndToEndTest, public ::testing::WithParamInterface<Trade> {};

TEST_P(SecretScanEndToEndTest, TheMakerLearnsTheSecretFromTheChainWhenTheRedeemReportIsLost)
{
    // The taker stops once it has verified the maker's funding and said so: the maker's
    // permission then waits for it, and the maker is killed before the taker can redeem, however
    // late the test looks (a taker that went on redeemed and reported before a slow kill). The
    // kill waits for the permission to reach the taker: the maker queues it as it stores the
    // taker's report, and a maker killed before it went out would leave the taker waiting for it
    // until the maker is back, which here is only after the taker has finished.
    ASSERT_NO_THROW(taker_->HoldAt(Swap::State::ReadyForRedeem));
    const std::string id = StartSwap(GetParam());
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(testbed->AwaitMining([&] {
        const std::optional<Swap> swap = maker_->LastSwap(id);
        return swap && Applied(*swap, kalvren::peertopeer::protocol::fund_verify_action)
            && taker_->Received(kalvren::peertopeer::protocol::allow_redeem_action);
    }));
    maker_->Kill();
    ASSERT_NO_THROW(taker_->ReleaseHold());
    ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << Describe(taker_, id);
    // A finished swap still sends its unconfirmed reports again; with its processor stopped, the
    // taker's report of its redeem never reaches the maker back again.
    ASSERT_NO_FATAL_FAILURE(StopProcessor(taker_));

    // Back, it looks for the secret in its first passes: its clock is not moved past the scan's
    // interval, which a swap loaded at start does not wait out.
    ASSERT_NO_THROW(testbed->Start(maker_));
    ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << Describe(maker_, id);
    ExpectBothFinishedSwapped(id);
    const std::optional<Swap> maker = Stored(maker_, id);
    ASSERT_TRUE(maker);
    EXPECT_FALSE(Applied(*maker, kalvren::peertopeer::protocol::redeem_exec_action)) << "the report never arrived";
    ExpectAccounted(id, Outcome::Swapped);
}

INSTANTIATE_TEST_SUITE_P(Chains, SecretScanEndToEndTest, ::testing::Values(kBtcForEth, kEthForBtc),
    [](const ::testing::TestParamInfo<Trade>& info) { return std::string(info.param.name); });

// One party is killed (SIGKILL) in a state of the swap and started again on its data folder;
// the swap still completes, with nothing funded twice. A state in which a transaction of the
// party waits for its block is reached by holding that chain's blocks back until the kill. A
// party whose redeem is confirmed finishes in the same pass, so it is killed once finished,
// with its last reports still to be delivered.
// A redeem of Bitcoin is caught waiting for its block by mining Bitcoin blocks only until the
// maker's funding has succeeded (no Bitcoin transaction is due after it before the redeem). A
// state that the party leaves at its next pass, with no block to wait for, is held by stopping
// the party's processor once it has stored the swap in that state.
enum class Held { Nothing, BitcoinBlocks, BitcoinBlocksOnceTheMakerFunded, EtherBlocks, TheVictimsProcessor };

struct KillPoint {
    const char* name;
    Trade trade;
    bool killMaker;
    Swap::State state;
    Held held;
};

void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.name; }

class KillAndRestartEndToEndTest : public SwapEndToEndTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(KillAndRestartEndToEndTest, TheSwapCompletesAfterTheRestart)
{
    const KillPoint& point = GetParam();
    SwapWallet& victim = point.killMaker ? maker_ : taker_;
    if (point.held == Held::EtherBlocks)
        testbed->HoldEtherBlocks(true);
    if (point.held == Held::TheVictimsProcessor)
        ASSERT_NO_THROW(victim->HoldAt(point.state));
    const std::string id = StartSwap(point.trade);
    ASSERT_FALSE(id.empty());
    const auto reached = [&](const Swap& swap) { return StateAtLeast(swap, point.state); };
    if (point.held == Held::BitcoinBlocksOnceTheMakerFunded) {
        ASSERT_TRUE(testbed->AwaitMining([&] {
            const std::optional<Swap> swap = maker_->LastSwap(id);
            return swap && StateAtLeast(*swap, Swap::State::FundSucceed);
        }));
    }
    if (point.held == Held::BitcoinBlocks || point.held == Held::BitcoinBlocksOnceTheMakerFunded) {
        ASSERT_TRUE(victim->AwaitSwap(id, reached));
    } else {
        ASSERT_TRUE(testbed->AwaitMining([&] {
            const std::optional<Swap> swap = victim->LastSwap(id);
            return swap && reached(*swap);
        }));
    }
    const Swap killedIn = *victim->LastSwap(id);
    victim->Kill();
    EXPECT_EQ(killedIn.state, point.state == Swap::State::RedeemSucceed ? Swap::State::Finished : point.state)
        << killedIn.GetStateString();
    if (point.held == Held::EtherBlocks)
        testbed->HoldEtherBlocks(false);
    ASSERT_NO_FATAL_FAILURE(ExpectCompletedAfterRestart(victim, id));
}

INSTANTIATE_TEST_SUITE_P(States, KillAndRestartEndToEndTest,
    ::testing::Values(KillPoint { "MakerDeploying", kBtcForUsdt, true, Swap::State::Deploying, Held::EtherBlocks },
        KillPoint { "TakerDeploying", kUsdtForBtc, false, Swap::State::Deploying, Held::EtherBlocks },
        KillPoint { "TakerFunding", kBtcForEth, false, Swap::State::Funding, Held::BitcoinBlocks },
        KillPoint { "MakerFunding", kEthForBtc, true, Swap::State::Funding, Held::BitcoinBlocks },
        KillPoint { "TakerFundSucceed", kBtcForEth, false, Swap::State::FundSucceed, Held::TheVictimsProcessor },
        KillPoint { "MakerReadyForRedeem", kBtcForEth, true, Swap::State::ReadyForRedeem, Held::TheVictimsProcessor },
        KillPoint { "TakerRedeeming", kEthForBtc, false, Swap::State::Redeeming, Held::BitcoinBlocksOnceTheMakerFunded },
        KillPoint { "MakerRedeeming", kBtcForEth, true, Swap::State::Redeeming, Held::BitcoinBlocksOnceTheMakerFunded },
        KillPoint { "MakerRedeemSucceed", kBtcForUsdt, true, Swap::State::RedeemSucceed, Held::Nothing }),
    [](const ::testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.name); });

// One party is killed while a broadcast of its own waits for its answer: the transaction has
// reached the node, and the party stored it before it sent it, but never heard back. Started
// again, it takes up that transaction instead of making another, and the swap completes with
// one transaction for the step. The Electrum server drops the answer to the next broadcast; the
// relay in front of ganache holds the answer to a broadcast that carries the secret (the redeem)
// or its hash (the token HTLC's code).
enum class Unanswered { BitcoinFunding, EtherRedeem, TokenDeploy };

struct BroadcastKill {
    const char* name;
    Trade trade;
    bool killMaker;
    Unanswered broadcast;
    // The side and step of the transaction.
    const char* side;
    const char* step;
};

void PrintTo(const BroadcastKill& point, std::ostream* out) { *out << point.name; }

class KillDuringBroadcastEndToEndTest : public SwapEndToEndTest, public ::testing::WithParamInterface<BroadcastKill> {};

TEST_P(KillDuringBroadcastEndToEndTest, TheSwapCompletesWithTheOneTransaction)
{
    const BroadcastKill& point = GetParam();
    SwapWallet& victim = point.killMaker ? maker_ : taker_;
    // A broadcast whose answer never comes holds the victim's pass until the request's deadline,
    // which a link's patience sets well above the default wait of the swap's first steps.
    const kalvren::test::EventProcess::DefaultWait patience(std::chrono::seconds(90));
    if (point.broadcast == Unanswered::BitcoinFunding)
        testbed->Bitcoin().Electrum().DropNextBroadcastAnswer();
    const std::string id = StartSwap(point.trade);
    ASSERT_FALSE(id.empty());
    if (point.broadcast == Unanswered::BitcoinFunding) {
        ASSERT_TRUE(victim->WaitFor([&] { return !testbed->Bitcoin().Node().GetRawMempool().empty(); }));
    } else {
        const std::optional<Swap> terms = Stored(taker_, id);
        ASSERT_TRUE(terms);
        const std::string& carried = point.broadcast == Unanswered::EtherRedeem ? terms->communication.secret_plain
                                                                                : terms->communication.secret_hash;
        testbed->EtherRelay().HoldBroadcastAnswers(true, carried.rfind("0x", 0) == 0 ? carried.substr(2) : carried);
        ASSERT_TRUE(testbed->AwaitMining([&] { return testbed->EtherRelay().HeldBroadcasts() > 0; }));
    }
    victim->Kill();
    testbed->EtherRelay().HoldBroadcastAnswers(false);
    ASSERT_NO_FATAL_FAILURE(ExpectCompletedAfterRestart(victim, id));
    const std::optional<Swap> restarted = Stored(victim, id);
    ASSERT_TRUE(restarted);
    std::set<std::string> hashes;
    for (const nlohmann::json& info : restarted->GetTxInfos(point.side, point.step))
        hashes.insert(info.value("hash", std::string()));
    EXPECT_EQ(hashes.size(), 1U) << "one transaction for the step";
}

INSTANTIATE_TEST_SUITE_P(Broadcasts, KillDuringBroadcastEndToEndTest,
    ::testing::Values(
        BroadcastKill { "TakerBitcoinFunding", kBtcForEth, false, Unanswered::BitcoinFunding, "alpha", "fund" },
        BroadcastKill { "TakerEtherRedeem", kBtcForEth, false, Unanswered::EtherRedeem, "beta", "redeem" },
        BroadcastKill { "MakerTokenDeploy", kBtcForUsdt, true, Unanswered::TokenDeploy, "beta", "deploy" }),
    [](const ::testing::TestParamInfo<BroadcastKill>& info) { return std::string(info.param.name); });

} // namespace swap_trade_end_to_end_test
