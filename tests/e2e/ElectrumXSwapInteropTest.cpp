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

    std::unique_ptr<ElectrumXServer> m_electrumx;
};

TEST_P(ElectrumXSwapInteropTest, ABitcoinForEtherSwapCompletesForBothRolesThroughElectrumX)
{
    QElapsedTimer swapped;
    swapped.start();
    const std::string id = StartSwap(kBtcForEth);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(AwaitStored(taker_, id, Finished)) << DescribeBoth(id) << "\n" << m_electrumx->LogTail();
    ASSERT_TRUE(AwaitStored(maker_, id, Finished)) << DescribeBoth(id) << "\n" << m_electrumx->LogTail();
    std::cout << "[ figure ] ElectrumX " << GetParam().name << ": swap " << kBtcForEth.name << " in " << swapped.elapsed()
              << " ms" << std::endl;
    ExpectBothFinishedSwapped(id);
    ExpectAccounted(id, Outcome::Swapped);
    // The histories are read through ElectrumX, which polls its node for the last blocks.
    ASSERT_TRUE(m_electrumx->AwaitNodeTip()) << m_electrumx->LogTail();
    ExpectHistoriesShowTheSwap(id);
    ExpectNoErrorNotices();
}

INSTANTIATE_TEST_SUITE_P(Versions, ElectrumXSwapInteropTest, ::testing::ValuesIn(kalvren::test::kElectrumXVersions),
    [](const auto& info) { return kalvren::test::VersionTestName(info.param); });

} // namespace electrumx_swap_interop_test
