#include "SwapEndToEndFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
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
