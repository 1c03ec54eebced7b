#include "SwapEndToEndFixture.h"

#include "support/ElectrumXServer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <iostream>
#include <memory>
#include <string>

// A whole swap of Bitcoin against Ether between two wallet processes that both read the Bitcoin
// chain through a real ElectrumX of each protocol the wallet agrees, over the testbed's bcoin
// node: both roles fund, verify and redeem, and every unit ends where the chains put it.
namespace electrumx_swap_interop_test {

using namespace kalvren::test::e2e;
using kalvren::test::ElectrumXServer;
using kalvren::test::ElectrumXVersion;

class ElectrumXSwapInteropTest : public SwapEndToEndTest, public ::testing::WithParamInterface<ElectrumXVersion> {
protected:
    void SetUp() override
    {
        if (kalvren::test::ElectrumXFolder().isEmpty())
            GTEST_SKIP() << "no ElectrumX beside the project (../shared/electrumx)";
        m_electrumx = std::make_unique<ElectrumXServer>(testbed->Bitcoin().Node(), GetParam());
        for (SwapWallet* wallet : { &maker_, &taker_ })
            wallet->electrumServer = m_electrumx->Address();
        SwapEndToEndTest::SetUp();
    }

    // Each wallet's swaps and reads of the Bitcoin chain, and ElectrumX's own log, for the message of a
    // failure.
    std::string BitcoinLogs() const
    {
        std::string text;
        for (const auto& [name, wallet] : { std::pair { "maker", &maker_ }, std::pair { "taker", &taker_ } }) {
            for (const char* file : { "swaps.log", "electrumobserver.log", "accounts.log" })
                text += std::string(name) + "'s " + file + ":\n" + (*wallet)->LogTail(QString::fromLatin1(file), kLogLinesShown) + "\n";
        }
        return text + m_electrumx->LogTail();
    }

    std::unique_ptr<ElectrumXServer> m_electrumx;
};

TEST_P(ElectrumXSwapInteropTest, ABitcoinForEtherSwapCompletesForBothRolesThroughElectrumX)
{
    QElapsedTimer swapped;
    swapped.start();
    const std::string id = StartSwap(kBtcForEth);
    ASSERT_FALSE(id.empty()) << BitcoinLogs();
    ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << DescribeBoth(id) << "\n" << BitcoinLogs();
    ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << DescribeBoth(id) << "\n" << BitcoinLogs();
    std::cout << "[ figure ] ElectrumX " << GetParam().name << ": swap " << kBtcForEth.name << " in " << swapped.elapsed()
              << " ms" << std::endl;
    ExpectBothFinishedSwapped(id);
    ExpectAccounted(id, Outcome::Swapped);
    // The histories are read through ElectrumX, which polls its node for the last blocks.
    ASSERT_TRUE(m_electrumx->AwaitNodeTip()) << BitcoinLogs();
    ExpectHistoriesShowTheSwap(id);
    ExpectNoErrorNotices();
}

INSTANTIATE_TEST_SUITE_P(Versions, ElectrumXSwapInteropTest, ::testing::ValuesIn(kalvren::test::kElectrumXVersions),
    [](const auto& info) { return kalvren::test::VersionTestName(info.param); });

} // namespace electrumx_swap_interop_test
