#include "ClientCorePairFixture.h"

#include "bitcoin/Destination.h"
#include "support/BitcoinRegtestStack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

// A taker installation killed while its funding's broadcast waits for an answer, and started
// again on its data folder: it goes on with the funding it signed and stored, never a second.
namespace bitcoin_funding_restart_peer_test {

using kalvren::peertopeer::BlockchainState;
using kalvren::peertopeer::Swap;

class BitcoinFundingRestartPeerTest : public kalvren::test::ClientCorePairTest {
protected:
    void SetUp() override
    {
        chain_.Miner().MineToMaturity();
        chain_.ConnectElectrum();
        electrumUrl_ = chain_.Electrum().Address().toString();
        ClientCorePairTest::SetUp();
    }

    kalvren::test::BitcoinRegtestStack chain_;
};

TEST_F(BitcoinFundingRestartPeerTest, AKillRightAfterTheBroadcastLeavesTheSameSingleFunding)
{
    const auto script = kalvren::bitcoin::DecodeDestination(taker_->Address("BTC"), kalvren::test::BcoinRegtest::Network());
    ASSERT_TRUE(script);
    chain_.Miner().Pay({ kalvren::bitcoin::Output(100000000, *script) });
    chain_.Miner().Mine(1);
    const auto mempool = chain_.Node().GetRawMempool();
    ASSERT_TRUE(mempool.empty());

    // The server takes the funding to the node but never answers: the taker waits for the
    // answer when it is killed.
    chain_.Electrum().DropNextBroadcastAnswer();
    const std::string id = PlaceAndAccept();
    ASSERT_FALSE(id.empty());
    Approve(id);
    ASSERT_TRUE(taker_->WaitFor([&] { return chain_.Node().GetRawMempool().size() == 1; }, std::chrono::seconds(30)));
    taker_->Kill();
    const std::string funding = chain_.Node().GetRawMempool().front();

    StartTaker();
    ASSERT_TRUE(taker_->AwaitReady());
    ASSERT_TRUE(taker_->AwaitSwap(id, [](const Swap& swap) { return !swap.alpha_blockchain_state.fund.tx.empty(); }));
    const Swap swap = *taker_->LastSwap(id);
    EXPECT_EQ(swap.alpha_blockchain_state.fund.tx, funding);
    const auto& location = std::get<BlockchainState::BtcLikeHtlcLocation>(swap.alpha_blockchain_state.htlc_location);
    EXPECT_EQ(location.txid, funding);
    EXPECT_EQ(swap.GetTxInfos("alpha", "fund").size(), 1u);
    EXPECT_EQ(chain_.Node().GetRawMempool(), std::vector<std::string> { funding }) << "no second funding was sent";
    EXPECT_EQ(chain_.Node().GetCoinsOfAddress(location.htlc_address).size(), 1u);

    chain_.Miner().Mine(1);
    ASSERT_TRUE(taker_->AwaitSwap(id, [](const Swap& swap) { return swap.state == Swap::State::FundSucceed; }));
    EXPECT_EQ(chain_.Node().GetCoinsOfAddress(location.htlc_address).size(), 1u);
    EXPECT_TRUE(chain_.Node().GetRawMempool().empty());
}

} // namespace bitcoin_funding_restart_peer_test
