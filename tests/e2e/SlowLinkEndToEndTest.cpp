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
// fast link: the blocks come one at a time, each once the claim was raised for the one before.
// The time each raise took is printed: on this link it is still tens of seconds, the questions
// of a claim's step that are not asked together yet.
TEST_F(SlowLinkEndToEndTest, AHeldBitcoinRedeemIsRaisedAtTheNextBlockItMisses)
{
    ASSERT_NO_THROW(taker_->HoldAt(Swap::State::FundSucceed));
    const std::string id = StartSwap(kEthForBtc);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(AwaitStored(maker_, id, [](const Swap& swap) { return swap.beta_blockchain_state.fund.tx_conf > 0; }, 480s))
        << Describe(maker_, id);
    ASSERT_NO_THROW(taker_->ReleaseHold());
    kalvren::test::BcoinRegtest& node = testbed->Bitcoin().Node();
    const auto versions = [&] {
        const std::optional<Swap> swap = taker_->LastSwap(id);
        return swap ? swap->GetTxInfos("beta", "redeem").size() : 0u;
    };
    ASSERT_TRUE(taker_->WaitFor(
        [&] {
            const std::vector<std::string> mempool = node.GetRawMempool();
            return versions() == 1 && mempool.size() == 1;
        },
        240s))
        << Describe(taker_, id);
    // Miners take nothing below 300 sat/vB from now on.
    node.SetMinerFeeRate(300000);
    const auto ordinary = qScopeGuard([&node] { node.SetMinerFeeRate(0); });
    for (std::size_t block = 1; block <= 3; ++block) {
        const auto start = std::chrono::steady_clock::now();
        testbed->Bitcoin().Miner().Mine(1);
        ASSERT_TRUE(taker_->WaitFor([&] { return versions() > block; }, 240s))
            << "not raised for block " << block << ": " << Describe(taker_, id);
        std::cout << "[slow link] raised for block " << block << " after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
                  << " ms" << std::endl;
    }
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
