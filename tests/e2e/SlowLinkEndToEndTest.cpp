#include "SwapEndToEndFixture.h"

#include <gtest/gtest.h>

#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>

namespace slow_link_end_to_end_test {

using namespace kalvren::test::e2e;
using namespace std::chrono_literals;

// Every server both wallets use (order book, Electrum, Ethereum node, explorer) behind a link
// that holds every byte back 2 s each way, as a slow link or an anonymising proxy does: each
// answer takes seconds, and none of it is a failure the user is told of.
class SlowLinkEndToEndTest : public SwapEndToEndTest {
protected:
    static void SetUpTestSuite()
    {
        patience = std::make_unique<kalvren::test::EventProcess::DefaultWait>(180s);
        testbed = std::make_unique<kalvren::test::SwapTestbed>();
        testbed->PutServersBehindSlowLinks(2s);
    }
    static void TearDownTestSuite()
    {
        testbed.reset();
        patience.reset();
    }

    // Every step of the wallets takes seconds of round trips: the waits for them are longer.
    static inline std::unique_ptr<kalvren::test::EventProcess::DefaultWait> patience;

    // No notice tells of an error, nor of a server that cannot be reached.
    void ExpectNoServerTroubleTold() const
    {
        ExpectNoErrorNotices();
        for (const kalvren::test::SwapWallet* party : { &maker_, &taker_ }) {
            SCOPED_TRACE(party == &maker_ ? "maker" : "taker");
            for (const nlohmann::json& notice : (*party)->All("notice")) {
                const std::string text = notice.value("text", std::string());
                EXPECT_EQ(text.find("reachable again"), std::string::npos) << text;
                EXPECT_EQ(text.find("does not answer"), std::string::npos) << text;
            }
        }
    }
};

TEST_F(SlowLinkEndToEndTest, ABitcoinForEtherSwapCompletesAndEveryUnitIsAccountedFor)
{
    const std::string id = StartSwap(kBtcForEth);
    ASSERT_FALSE(id.empty());
    // Each step of the swap is seconds of round trips on both chains: a longer net for the wait.
    ASSERT_TRUE(AwaitStored(taker_, id, Finished, 480s)) << Describe(taker_, id);
    ASSERT_TRUE(AwaitStored(maker_, id, Finished, 480s)) << Describe(maker_, id);
    ExpectBothFinishedSwapped(id);
    ExpectAccounted(id, Outcome::Swapped);
    ExpectNoServerTroubleTold();
}

// A redeem the miners hold back in a fee spike is raised at the next block it misses, as on a
// fast link: each block that passes it by brings one raise, priced at that block, and the node's
// mempool holds it in place of the version it replaced before the test mines the next block, until
// a block takes it. The time from each block to its replacement in the mempool is printed.
TEST_F(SlowLinkEndToEndTest, AHeldBitcoinRedeemIsRaisedAtTheNextBlockItMisses)
{
    ASSERT_NO_THROW(taker_->HoldAt(Swap::State::FundSucceed));
    const std::string id = StartSwap(kEthForBtc);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(AwaitStored(maker_, id, [](const Swap& swap) { return swap.beta_blockchain_state.fund.tx_conf > 0; }, 480s))
        << Describe(maker_, id);
    ASSERT_NO_THROW(taker_->ReleaseHold());
    kalvren::test::BcoinRegtest& node = testbed->Bitcoin().Node();
    // Waits until the node's mempool holds the newest of at least `least` noted versions, and that
    // alone; `versions` holds the notes then.
    std::vector<nlohmann::json> versions;
    const auto awaitInMempool = [&](std::size_t least) {
        return taker_->WaitFor(
            [&] {
                const std::optional<Swap> swap = taker_->LastSwap(id);
                versions = swap ? swap->GetTxInfos("beta", "redeem") : std::vector<nlohmann::json>();
                if (versions.size() < least)
                    return false;
                return node.GetRawMempool() == std::vector<std::string> { versions.back().value("hash", std::string()) };
            },
            240s);
    };
    ASSERT_TRUE(awaitInMempool(1)) << Describe(taker_, id);
    ASSERT_EQ(versions.size(), 1u) << "raised before any block passed";
    const std::optional<Swap> held = Stored(taker_, id);
    ASSERT_TRUE(held);
    const auto heightOf = [&node](const std::string& hash) { return node.RestGet("/tx/" + hash).at("height").get<std::int64_t>(); };
    const std::int64_t fundingHeight = heightOf(held->beta_blockchain_state.fund.tx);
    ASSERT_GT(fundingHeight, 0);
    // Miners take nothing below 300 sat/vB from now on.
    node.SetMinerFeeRate(300000);
    const auto ordinary = qScopeGuard([&node] { node.SetMinerFeeRate(0); });
    constexpr std::size_t kMostBlocks = 6;
    for (std::size_t block = 1; block <= kMostBlocks; ++block) {
        SCOPED_TRACE("block " + std::to_string(block));
        const auto start = std::chrono::steady_clock::now();
        testbed->Bitcoin().Miner().Mine(1);
        if (heightOf(versions.back().value("hash", std::string())) > 0) {
            EXPECT_GE(versions.size(), 2u) << "the spike never held the redeem";
            return;
        }
        const std::int64_t depth = node.GetBlockCount() - fundingHeight + 1;
        ASSERT_TRUE(awaitInMempool(block + 1)) << "not raised: " << Describe(taker_, id);
        std::cout << "[slow link] raised for block " << block << ", in the mempool after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
                  << " ms" << std::endl;
        // One raise for the block, priced at it, above the version it replaced.
        ASSERT_EQ(versions.size(), block + 1);
        EXPECT_EQ(versions.back().value("priced_at_depth", std::int64_t(0)), depth);
        EXPECT_GT(versions.back().value("fee", std::uint64_t(0)), versions[block - 1].value("fee", std::uint64_t(0)));
    }
    FAIL() << "the redeem was not mined in " << kMostBlocks << " blocks: " << Describe(taker_, id);
}

TEST_F(SlowLinkEndToEndTest, ATokenSendCompletesAndShowsMinedAtBothEnds)
{
    const std::string hash = maker_->Send("USDT", taker_->Address("USDT"), "12.5");
    ASSERT_FALSE(hash.empty());
    const auto mined = [&](const kalvren::core::AddressHistory& history, bool sent) {
        return std::any_of(history.begin(), history.end(), [&](const auto& entry) {
            return entry.tx_hash == hash && entry.direction == sent && entry.mined && entry.amount == "12.5";
        });
    };
    EXPECT_TRUE(mined(maker_->History(), true));
    EXPECT_TRUE(mined(taker_->History(), false));
    ExpectNoServerTroubleTold();
}

} // namespace slow_link_end_to_end_test
