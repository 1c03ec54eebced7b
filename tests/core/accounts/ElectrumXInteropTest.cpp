#include "accounts/BitcoinAccount.h"
#include "bitcoin/BlockHeader.h"
#include "bitcoin/HeaderRules.h"
#include "bitcoin/Script.h"
#include "electrum/ScriptHash.h"
#include "keys/KeyGenerator.h"
#include "spv/HeaderChain.h"
#include "swapprocessor/BitcoinLikeChain.h"
#include "swapprocessor/SecretScan.h"
#include "utils/Utils.h"
#include "support/BitcoinRegtestStack.h"
#include "support/ElectrumXServer.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

// The Bitcoin account against a real ElectrumX of each protocol it agrees, over bcoin regtest:
// the header chain syncs from genesis to the node's tip and follows new blocks, and the account's
// proofs and the confirmed part of its balance follow what the chain confirms, and a transaction
// the node does not know reads as absent.
namespace electrumx_interop_test {

using namespace std::chrono_literals;
using kalvren::BitcoinAccount;
using kalvren::bitcoin::Output;
using kalvren::core::api::Balance;
using kalvren::spv::HeaderChain;
using kalvren::test::BitcoinRegtestStack;
using kalvren::test::ElectrumXServer;
using kalvren::test::ElectrumXVersion;

class ElectrumXInteropTest : public ::testing::TestWithParam<ElectrumXVersion> {
protected:
    void SetUp() override
    {
        if (kalvren::test::ElectrumXFolder().isEmpty())
            GTEST_SKIP() << "no ElectrumX beside the project (../shared/electrumx)";
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x5b)));
        m_stack = std::make_unique<BitcoinRegtestStack>();
        m_stack->Miner().MineToMaturity();
        m_electrumx = std::make_unique<ElectrumXServer>(m_stack->Node(), GetParam());
        m_stack->ConnectTo(m_electrumx->Address());
    }

    // Mines and waits until ElectrumX reports the new tip.
    void Mine(int blocks)
    {
        m_stack->Miner().Mine(blocks);
        ASSERT_TRUE(m_electrumx->AwaitNodeTip()) << m_electrumx->LogTail();
    }

    // The node's block hash at its tip, as shown.
    std::string NodeTipHash() { return m_stack->Node().Rpc("getblockhash", { m_stack->Node().GetBlockCount() }).get<std::string>(); }

    // Reads the balance until it is `expected`: ElectrumX refreshes its mempool view on a poll
    // of its own, so a block's payments may show unconfirmed for one poll after its tip.
    static Balance AwaitBalance(BitcoinAccount& account, const Balance& expected)
    {
        Balance read;
        QElapsedTimer waited;
        waited.start();
        do
            read = kalvren::test::AwaitFuture(account.UpdateBalance());
        while (!(read == expected) && waited.elapsed() < 30000);
        return read;
    }

    void Report(const std::string& figure) const { std::cout << "[ figure ] ElectrumX " << GetParam().name << ": " << figure << std::endl; }

    std::unique_ptr<BitcoinRegtestStack> m_stack;
    std::unique_ptr<ElectrumXServer> m_electrumx;
};

TEST_P(ElectrumXInteropTest, TheHeaderChainSyncsFromGenesisToTheNodesTipAndFollowsNewBlocks)
{
    EXPECT_EQ(m_stack->Observer().AgreedProtocol(), GetParam().protocol);
    QTemporaryDir folder;
    const auto tip = static_cast<std::uint32_t>(m_stack->Node().GetBlockCount());
    QElapsedTimer synced;
    synced.start();
    // Made while connected, the chain syncs on its own.
    HeaderChain chain(kalvren::bitcoin::HeaderRules::Regtest(), folder.filePath(QStringLiteral("regtest.headers")),
        &m_stack->Observer(), m_stack->Pool());
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return chain.TipHeight() == tip; }, 60s))
        << "at " << chain.TipHeight().value_or(0) << " of " << tip << "\n" << m_electrumx->LogTail();
    Report("header sync from genesis to " + std::to_string(tip) + " in " + std::to_string(synced.elapsed()) + " ms");
    EXPECT_EQ(kalvren::bitcoin::HashToHex(*chain.HashAt(tip)), NodeTipHash());

    // Each new tip ElectrumX announces brings the chain up to it.
    ASSERT_NO_FATAL_FAILURE(Mine(3));
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return chain.TipHeight() == tip + 3; }, 60s));
    EXPECT_EQ(kalvren::bitcoin::HashToHex(*chain.HashAt(tip + 3)), NodeTipHash());
}

TEST_P(ElectrumXInteropTest, ProofsAndTheConfirmedPartFollowNewBlocks)
{
    const std::unique_ptr<BitcoinAccount> account = m_stack->MakeAccount(false);
    const std::string funding = m_stack->Miner().Pay({ Output(70000, account->OwnScript()) });
    ASSERT_NO_FATAL_FAILURE(Mine(1));
    EXPECT_EQ(AwaitBalance(*account, { 70000, 0 }), (Balance { 70000, 0 }));

    const std::string pending = m_stack->Miner().Pay({ Output(30000, account->OwnScript()) });
    EXPECT_EQ(AwaitBalance(*account, { 70000, 30000 }), (Balance { 70000, 30000 }));
    const auto unmined = kalvren::test::CallOnWorker([&] { return account->ProvenLookUp(pending); });
    ASSERT_TRUE(unmined);
    EXPECT_EQ(unmined->confirmations, 0);

    ASSERT_NO_FATAL_FAILURE(Mine(2));
    EXPECT_EQ(AwaitBalance(*account, { 100000, 0 }), (Balance { 100000, 0 }));
    for (const auto& [txid, confirmations] : { std::pair { funding, 3 }, std::pair { pending, 2 } }) {
        const std::string looked = txid;
        const auto found = kalvren::test::CallOnWorker([&] { return account->ProvenLookUp(looked); });
        ASSERT_TRUE(found) << looked;
        EXPECT_EQ(found->confirmations, confirmations) << looked;
    }
    // A transaction the node does not know is absent, told in ElectrumX's words for it.
    const std::string unknown(64, 'e');
    EXPECT_FALSE(kalvren::test::CallOnWorker([&] { return account->ProvenLookUp(unknown); }));
}

// The maker's scan for the secret on an HTLC whose address anyone flooded with small payments of
// their own transactions: while its output is unspent a scan asks ElectrumX one list, and once the
// redeem waits in the mempool, and then once it is mined, the scan finds it and its secret.
TEST_P(ElectrumXInteropTest, TheSecretScanFindsTheRedeemOfAFloodedHtlc)
{
    constexpr int kFlood = 120;
    const std::unique_ptr<BitcoinAccount> refunder = m_stack->MakeAccount(true);
    const std::unique_ptr<BitcoinAccount> redeemer = m_stack->MakeAccount(false);
    m_stack->Miner().Pay({ Output(100000000, refunder->OwnScript()) });
    ASSERT_NO_FATAL_FAILURE(Mine(1));

    kalvren::swapprocessor::bitcoinlike::HtlcOutput output;
    const std::string secret = kalvren::utils::GenHtlcSecretHex256();
    output.secretHash = kalvren::utils::GenHtlcSecretHashHex256(secret);
    char lockTime[9];
    const auto expiry = static_cast<std::uint32_t>(m_stack->Node().Rpc("getblockchaininfo")["mediantime"].get<std::int64_t>() + 86400);
    std::snprintf(lockTime, sizeof lockTime, "%02x%02x%02x%02x", expiry & 0xff, (expiry >> 8) & 0xff, (expiry >> 16) & 0xff, expiry >> 24);
    const kalvren::core::api::HtlcConstructionData data(
        refunder->GetHtlcCompatibleAddress(), redeemer->GetHtlcCompatibleAddress(), lockTime, output.secretHash);
    output.scriptHex = refunder->GetHtlcContractCode(data);
    const auto paid = kalvren::swapprocessor::bitcoinlike::HtlcPaid(output.scriptHex);
    const auto funding = kalvren::test::AwaitFuture(
        refunder->BuildTransactionForFund("0.5", kalvren::test::AwaitFuture(refunder->GetHtlcLocationAddress(data))));
    output.fundingTxid = kalvren::test::AwaitFuture(refunder->SendTransaction(funding.transaction));
    const auto& outputs = funding.transaction.GetOutputs();
    output.vout = std::find_if(outputs.begin(), outputs.end(), [&](const Output& o) { return o.GetScript() == paid; }) - outputs.begin();
    for (int payment = 0; payment < kFlood; ++payment)
        m_stack->Miner().Pay({ Output(700, paid) });
    ASSERT_NO_FATAL_FAILURE(Mine(1));

    const auto scan = [&](kalvren::swapprocessor::bitcoinlike::SecretScan& scanner) {
        return kalvren::test::CallOnWorker(
            [&] { return scanner.Find(m_stack->Observer(), output, [](const std::string& what) { ADD_FAILURE() << what; }); });
    };
    kalvren::swapprocessor::bitcoinlike::SecretScan waiting;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(scan(waiting).spend);
    Report("scan of an unspent HTLC with " + std::to_string(kFlood) + " foreign entries: " + std::to_string(timer.elapsed()) + " ms");

    const auto redeem = kalvren::test::AwaitFuture(redeemer->BuildTransactionForRedeem(
        output.fundingTxid, static_cast<int>(output.vout), output.scriptHex, "0.5", 0, secret));
    const std::string redeemTxid = kalvren::test::AwaitFuture(redeemer->SendTransaction(redeem.transaction));
    // ElectrumX takes the mempool in on a poll of its own.
    std::optional<kalvren::swapprocessor::bitcoinlike::SecretSpend> pending;
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return (pending = scan(waiting).spend).has_value(); }, 30s));
    EXPECT_EQ(pending->txid, redeemTxid);
    EXPECT_EQ(pending->secret, secret);

    ASSERT_NO_FATAL_FAILURE(Mine(1));
    kalvren::swapprocessor::bitcoinlike::SecretScan fresh;
    std::optional<kalvren::swapprocessor::bitcoinlike::SecretSpend> mined;
    timer.restart();
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return (mined = scan(fresh).spend).has_value(); }, 30s));
    Report("first scan of the mined redeem: " + std::to_string(timer.elapsed()) + " ms");
    EXPECT_EQ(mined->txid, redeemTxid);
    EXPECT_EQ(mined->secret, secret);
}

INSTANTIATE_TEST_SUITE_P(Versions, ElectrumXInteropTest, ::testing::ValuesIn(kalvren::test::kElectrumXVersions),
    [](const auto& info) { return kalvren::test::VersionTestName(info.param); });

} // namespace electrumx_interop_test
