#include "spv/HeaderChain.h"

#include "bitcoin/BlockHeader.h"
#include "bitcoin/HeaderRules.h"
#include "common/ThreadPool.h"
#include "electrum/ElectrumObserver.h"
#include "network/Error.h"
#include "support/BcoinRegtest.h"
#include "support/ElectrumServer.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/LogCapture.h"
#include "support/RegtestKey.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <string>

// The header chain against the test Electrum server over a bcoin regtest node: what it verifies
// must be the node's own chain, and no lie of the server may get into it.
namespace header_chain_peer_test {

using kalvren::bitcoin::HashToHex;
using kalvren::bitcoin::HeaderRules;
using kalvren::core::api::INetworkService;
using kalvren::electrum::ElectrumObserver;
using kalvren::spv::HeaderChain;
using kalvren::test::BcoinRegtest;
using kalvren::test::CallOnWorker;
using kalvren::test::ElectrumServer;
using kalvren::test::ElectrumServerFault;
using kalvren::test::FixedConfigurator;
using kalvren::test::RegtestKey;
using kalvren::test::SpinUntil;
using namespace std::chrono_literals;

// Small batches, so that a short regtest chain still takes several.
constexpr std::uint32_t kBatch = 16;

class HeaderChainPeerTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        node = std::make_unique<BcoinRegtest>();
        node->GenerateToAddress(50, miner.WitnessAddress());
        electrum = std::make_unique<ElectrumServer>(*node);
        configurator = std::make_unique<FixedConfigurator>(FixedConfigurator::WithBitcoinNode(electrum->Address()));
        observer = std::make_unique<ElectrumObserver>(configurator.get(), "bitcoin");
        observer->Start();
        ASSERT_TRUE(SpinUntil([] { return observer->GetConnectionState() == INetworkService::ConnectionState::Connected; }, 30s));
    }

    static void TearDownTestSuite()
    {
        observer.reset();
        configurator.reset();
        electrum.reset();
        node.reset();
    }

protected:
    std::unique_ptr<HeaderChain> MakeChain(const QString& file = QStringLiteral("regtest.headers"))
    {
        return MakeChainOn(m_pool, file);
    }

    std::unique_ptr<HeaderChain> MakeChainOn(thread_pool& pool, const QString& file)
    {
        auto chain = std::make_unique<HeaderChain>(HeaderRules::Regtest(), m_folder.filePath(file), observer.get(), pool, kBatch);
        QObject::connect(chain.get(), &HeaderChain::ServerRefused, chain.get(), [this] { ++m_refusals; },
            Qt::DirectConnection);
        return chain;
    }

    static bool Sync(HeaderChain& chain)
    {
        return CallOnWorker([&] { return chain.Sync(); });
    }

    // Whether the chain's tip is the node's, and every header of it the node's block at its height.
    static ::testing::AssertionResult HoldsTheNodesChain(const HeaderChain& chain)
    {
        const auto tip = static_cast<std::uint32_t>(node->GetBlockCount());
        if (chain.TipHeight() != tip)
            return ::testing::AssertionFailure() << "tip " << chain.TipHeight().value_or(0) << " not " << tip;
        for (std::uint32_t height = 0; height <= tip; ++height) {
            const auto hash = node->Rpc("getblockhash", { height }).get<std::string>();
            if (!chain.HashAt(height) || HashToHex(*chain.HashAt(height)) != hash)
                return ::testing::AssertionFailure() << "another header at " << height;
        }
        const auto header = node->Rpc("getblockheader", { node->Rpc("getblockhash", { tip }), true });
        if (HashToHex(*chain.MerkleRootAt(tip)) != header["merkleroot"].get<std::string>())
            return ::testing::AssertionFailure() << "another merkle root at the tip";
        return ::testing::AssertionSuccess();
    }

    static inline const RegtestKey miner { 0x21 };
    static inline const RegtestKey other { 0x22 };
    static inline std::unique_ptr<BcoinRegtest> node;
    static inline std::unique_ptr<ElectrumServer> electrum;
    static inline std::unique_ptr<FixedConfigurator> configurator;
    static inline std::unique_ptr<ElectrumObserver> observer;

    QTemporaryDir m_folder;
    thread_pool m_pool { 2 };
    std::atomic<int> m_refusals { 0 };
};

TEST_F(HeaderChainPeerTest, SyncsFromGenesisInBatchesAndFollowsNewBlocks)
{
    const auto chain = MakeChain();
    ASSERT_TRUE(SpinUntil([&] { return chain->TipHeight() == 0u; }, 30s)) << "the genesis header is built in";
    ASSERT_GT(node->GetBlockCount(), static_cast<int>(3 * kBatch));
    ASSERT_TRUE(Sync(*chain));
    EXPECT_TRUE(HoldsTheNodesChain(*chain));

    // A new tip announced by the server brings the chain up to it on its own.
    node->GenerateToAddress(3, miner.WitnessAddress());
    const auto tip = static_cast<std::uint32_t>(node->GetBlockCount());
    ASSERT_TRUE(SpinUntil([&] { return chain->TipHeight() == tip; }, 30s));
    EXPECT_TRUE(HoldsTheNodesChain(*chain));
    EXPECT_EQ(m_refusals, 0);
}

TEST_F(HeaderChainPeerTest, FollowsAReorganisationToTheBranchWithMoreWork)
{
    const auto chain = MakeChain();
    ASSERT_TRUE(Sync(*chain));
    const int height = node->GetBlockCount();
    const auto dropped = node->Rpc("getblockhash", { height - 2 }).get<std::string>();
    node->Rpc("invalidateblock", { dropped });
    node->GenerateToAddress(4, other.WitnessAddress());
    ASSERT_TRUE(Sync(*chain));
    EXPECT_TRUE(HoldsTheNodesChain(*chain));
    EXPECT_EQ(chain->TipHeight(), static_cast<std::uint32_t>(height + 1));
    EXPECT_NE(HashToHex(*chain->HashAt(height - 2)), dropped);
}

TEST_F(HeaderChainPeerTest, ARestartReadsItsHeadersFromItsFileEvenAfterATornWrite)
{
    std::optional<std::uint32_t> synced;
    {
        const auto chain = MakeChain();
        ASSERT_TRUE(Sync(*chain));
        synced = chain->TipHeight();
    }
    // A crash in the middle of writing a record.
    QFile file(m_folder.filePath("regtest.headers"));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(QByteArray(37, '\x5a'));
    file.close();

    // Read from the file while the server answers no header request.
    electrum->HoldBlockHeaders();
    const auto restarted = MakeChain();
    EXPECT_TRUE(SpinUntil([&] { return restarted->TipHeight() == synced; }, 30s));
    electrum->ReleaseBlockHeaders();
    node->GenerateToAddress(1, miner.WitnessAddress());
    ASSERT_TRUE(Sync(*restarted));
    EXPECT_TRUE(HoldsTheNodesChain(*restarted));
    EXPECT_EQ(file.size() % kalvren::bitcoin::BlockHeader::kSize, 44u) << "the torn record is cut";
}

// Chains sharing a pool, as the accounts' do, with a server slow to serve headers.
TEST_F(HeaderChainPeerTest, AChainsEndGivesUpItsOwnSyncAloneAndRunsNoneStillQueued)
{
    electrum->HoldBlockHeaders();
    const auto released = qScopeGuard([] { electrum->ReleaseBlockHeaders(); });
    const auto waiting = MakeChain();
    auto ended = MakeChain(QStringLiteral("ended.headers"));
    ASSERT_TRUE(SpinUntil([] { return observer->PendingRequestCount() >= 2; }, 30s)) << "both syncs wait for headers";

    // Fault: the end waited for its sync's held request to time out, or for the other chain's too.
    ended.reset();
    EXPECT_EQ(observer->PendingRequestCount(), 1u) << "the other chain's sync gave up its request";

    // A sync still queued when its chain ends does nothing once the pool runs it.
    thread_pool paused(1);
    paused.pause();
    MakeChainOn(paused, QStringLiteral("queued.headers")).reset();
    paused.unpause();
    paused.wait_until_idle();
    EXPECT_EQ(observer->PendingRequestCount(), 1u);

    electrum->ReleaseBlockHeaders();
    ASSERT_TRUE(Sync(*waiting));
    EXPECT_TRUE(HoldsTheNodesChain(*waiting));
    EXPECT_EQ(m_refusals, 0);
}

class HeaderChainLiePeerTest : public HeaderChainPeerTest, public ::testing::WithParamInterface<ElectrumServerFault> {
};

TEST_P(HeaderChainLiePeerTest, ALyingHeaderIsRefusedAndTheGoodOnesBeforeItKept)
{
    kalvren::test::LogCapture logs;
    const auto chain = MakeChain();
    ASSERT_TRUE(Sync(*chain));
    const auto good = chain->TipHeight();

    electrum->SwitchOn(GetParam());
    node->GenerateToAddress(1, miner.WitnessAddress());
    EXPECT_FALSE(Sync(*chain));
    EXPECT_FALSE(Sync(*chain));
    electrum->SwitchFaultsOff();
    EXPECT_EQ(chain->TipHeight(), good);
    // A new block announced meanwhile may bring a sync of the chain's own.
    EXPECT_GE(m_refusals, 2) << "the server is left as failing at each refusal";
    EXPECT_EQ(logs.Lines(QStringLiteral("electrumobserver.log")).filter(QStringLiteral("headers refused")).size(), 1);

    ASSERT_TRUE(Sync(*chain));
    EXPECT_TRUE(HoldsTheNodesChain(*chain));
}

// Headers the chain cannot read (a server answering in the other protocol's form) fail each sync
// and leave the server as failing; the run of failures is told once, and so is its end.
TEST_F(HeaderChainPeerTest, UnreadableHeadersFailEachSyncToldOnceUntilTheyAreReadAgain)
{
    kalvren::test::LogCapture logs;
    const auto chain = MakeChain();
    ASSERT_TRUE(Sync(*chain));
    const auto good = chain->TipHeight();

    electrum->SwitchOn(ElectrumServerFault::HeadersInTheOtherForm);
    node->GenerateToAddress(1, miner.WitnessAddress());
    EXPECT_THROW(Sync(*chain), kalvren::core::Error);
    EXPECT_THROW(Sync(*chain), kalvren::core::Error);
    electrum->SwitchFaultsOff();
    EXPECT_EQ(chain->TipHeight(), good);
    EXPECT_GE(m_refusals, 2) << "the server is left as failing at each failure";
    const QStringList lines = logs.Lines(QStringLiteral("electrumobserver.log"));
    EXPECT_EQ(lines.filter(QStringLiteral("headers could not be read")).size(), 1);

    ASSERT_TRUE(Sync(*chain));
    EXPECT_TRUE(HoldsTheNodesChain(*chain));
    EXPECT_EQ(logs.Lines(QStringLiteral("electrumobserver.log")).filter(QStringLiteral("headers: synced again")).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Lies, HeaderChainLiePeerTest,
    ::testing::Values(ElectrumServerFault::HeaderBrokenLink, ElectrumServerFault::HeaderBelowTarget),
    [](const auto& info) { return kalvren::test::FaultName(info.param); });

} // namespace header_chain_peer_test
