#include "accounts/BitcoinAccount.h"
#include "bitcoin/Codecs.h"
#include "bitcoin/Script.h"
#include "electrum/VerifiedHeaders.h"
#include "network/Error.h"
#include "support/BitcoinRegtestStack.h"
#include "support/ElectrumServer.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/RegtestKey.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

// The account's proven lookup against the test Electrum server over bcoin regtest, the server
// honest and lying: confirmations count only as far as the node's own headers prove them.
namespace bitcoin_proven_lookup_peer_test {

using kalvren::BitcoinAccount;
using kalvren::bitcoin::Output;
using kalvren::bitcoin::Script;
using kalvren::crypto::Hash256;
using kalvren::test::BitcoinRegtestStack;
using kalvren::test::ElectrumServerLie;
using kalvren::test::kElectrumLieDepth;

// The trusted stand-in for the verified header chain: the node's own headers of the last blocks,
// as they were when read.
class NodeHeaders final : public kalvren::electrum::VerifiedHeaders {
public:
    explicit NodeHeaders(kalvren::test::BcoinRegtest& node) : m_tip(static_cast<std::uint32_t>(node.GetBlockCount()))
    {
        for (std::uint32_t height = m_tip > kKept ? m_tip - kKept : 0; height <= m_tip; ++height) {
            const auto hash = node.Rpc("getblockhash", { height }).get<std::string>();
            m_roots[height] = *kalvren::bitcoin::DecodeHash(node.Rpc("getblockheader", { hash }).at("merkleroot").get<std::string>());
            m_heights[*kalvren::bitcoin::DecodeHash(hash)] = height;
        }
    }
    std::optional<std::uint32_t> TipHeight() const override { return m_tip; }
    // The node's headers as read: nothing to catch up with.
    void CatchUp(std::uint32_t) override {}
    std::optional<Hash256> MerkleRootAt(std::uint32_t height) const override
    {
        const auto root = m_roots.find(height);
        return root == m_roots.end() ? std::nullopt : std::optional<Hash256>(root->second);
    }
    std::optional<std::uint32_t> HeightOf(const Hash256& blockHash) const override
    {
        const auto height = m_heights.find(blockHash);
        return height == m_heights.end() ? std::nullopt : std::optional<std::uint32_t>(height->second);
    }

private:
    static constexpr std::uint32_t kKept = 16;
    std::uint32_t m_tip;
    std::map<std::uint32_t, Hash256> m_roots;
    std::map<Hash256, std::uint32_t> m_heights;
};

// What a lookup gives.
enum class Found {
    // The payment as its bytes hold it.
    Payment,
    // An error: the server's bytes are not the transaction asked.
    Refused,
};

struct LookUpRow {
    const char* name;
    std::optional<ElectrumServerLie> lie;
    // Blocks mined over the payment before the lookup; 0 leaves it in the mempool.
    int depth;
    // The confirmations the lookup proves, and those the server's verbose answer claims.
    std::int64_t proven;
    std::int64_t claimed;
    bool logged;
    Found found = Found::Payment;
    // The transaction looked up is the node of the tip block's Merkle tree that the InnerNode lie
    // shows, not the payment.
    bool innerNode = false;
};

void PrintTo(const LookUpRow& row, std::ostream* out) { *out << row.name; }

const LookUpRow kRows[] = {
    { "HonestMined", std::nullopt, 2, 2, 2, false },
    { "HonestUnmined", std::nullopt, 0, 0, 0, false },
    { "UnminedAsMined", ElectrumServerLie::UnminedAsMined, 0, 0, kElectrumLieDepth, true },
    { "UnminedAsMinedUnproven", ElectrumServerLie::UnminedAsMinedUnproven, 0, 0, kElectrumLieDepth, true },
    { "InflatedConfirmations", ElectrumServerLie::InflatedConfirmations, 2, 0, 2 + kElectrumLieDepth, true },
    // Only the verbose answer lies: nothing to refute, and its word is not taken.
    { "InflatedVerbose", ElectrumServerLie::InflatedVerbose, 2, 2, 2 + kElectrumLieDepth, false },
    // A made-up output beside the true bytes: the bytes are read, and the difference told.
    { "MadeUpOutput", ElectrumServerLie::MadeUpOutput, 2, 2, 2, true },
    // Bytes that pay the made-up output: their hash is not the txid, and nothing is read of them.
    { "MadeUpBytes", ElectrumServerLie::MadeUpBytes, 2, 0, 0, true, Found::Refused },
    { "InnerNode", ElectrumServerLie::InnerNode, 1, 0, 0, true, Found::Refused, true },
};

class BitcoinProvenLookUpPeerTest : public ::testing::TestWithParam<LookUpRow> {
public:
    static void SetUpTestSuite()
    {
        stack = std::make_unique<BitcoinRegtestStack>();
        stack->Miner().MineToMaturity();
        stack->ConnectElectrum();
    }
    static void TearDownTestSuite() { stack.reset(); }

protected:
    void TearDown() override { stack->Electrum().SwitchFaultsOff(); }

    // A new payment to `payee`, mined under `depth` blocks.
    static std::string Pay(const kalvren::test::RegtestKey& payee, int depth)
    {
        const std::string txid = stack->Miner().Pay({ Output(50000, Script::PayWitnessKeyHash(payee.hash)) });
        if (depth > 0)
            stack->Miner().Mine(depth);
        return txid;
    }

    static qsizetype LieLines(const kalvren::test::LogCapture& logs)
    {
        return logs.Lines(QStringLiteral("accounts.log")).filter(QStringLiteral("The Electrum server ")).size();
    }

    static inline std::unique_ptr<BitcoinRegtestStack> stack;
};

TEST_P(BitcoinProvenLookUpPeerTest, ConfirmationsCountOnlyAsFarAsTheNodesHeadersProveThem)
{
    const LookUpRow& row = GetParam();
    const kalvren::test::RegtestKey payee(0x52);
    const Script paid = Script::PayWitnessKeyHash(payee.hash);
    const std::string payment = Pay(payee, row.depth);
    const std::string txid = row.innerNode ? kalvren::test::ElectrumServer::InnerNodeOfTip(stack->Node()) : payment;
    const std::unique_ptr<BitcoinAccount> account = stack->MakeAccount(true);
    account->SetVerifiedHeaders(std::make_shared<NodeHeaders>(stack->Node()));
    kalvren::test::LogCapture logs;
    // The lies that make up an output make up one paying the payee a whole coin.
    if (row.lie)
        stack->Electrum().SwitchOn(*row.lie, Output(100000000, paid));

    for (int look = 0; look < 2; ++look) {
        SCOPED_TRACE(look);
        if (row.found == Found::Refused) {
            try {
                kalvren::test::CallOnWorker([&] { return account->ProvenLookUp(txid); });
                ADD_FAILURE() << "a transaction was read from bytes that are not it";
            } catch (const kalvren::core::Error& error) {
                EXPECT_EQ(error.code, 2) << error.message;
            }
            continue;
        }
        const auto found = kalvren::test::CallOnWorker([&] { return account->ProvenLookUp(txid); });
        ASSERT_TRUE(found);
        EXPECT_EQ(kalvren::bitcoin::EncodeHash(found->transaction.Hash()), txid);
        ASSERT_EQ(found->transaction.GetOutputs().size(), 2u) << "the payment and the miner's change";
        EXPECT_EQ(found->transaction.GetOutputs()[0].GetValue(), 50000u) << "the value its bytes pay";
        EXPECT_EQ(found->transaction.GetOutputs()[0].GetScript(), paid);
        EXPECT_EQ(found->confirmations, row.proven);
        EXPECT_EQ(found->claimed, row.claimed);
    }
    EXPECT_EQ(LieLines(logs), row.logged ? 1 : 0) << "a lie is logged once";
}

INSTANTIATE_TEST_SUITE_P(Lies, BitcoinProvenLookUpPeerTest, ::testing::ValuesIn(kRows),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BitcoinProvenLookUpPeerTest, TheAccountsOwnHeaderChainProvesWhatItMinesAndAnUnknownTransactionIsNone)
{
    const kalvren::test::RegtestKey payee(0x53);
    const std::unique_ptr<BitcoinAccount> account = stack->MakeAccount(true);
    // Mined after the account's chain was made: the lookup brings the chain up to the block.
    const std::string txid = Pay(payee, 2);
    stack->Electrum().SwitchOn(ElectrumServerLie::InflatedVerbose);
    const auto proven = kalvren::test::CallOnWorker([&] { return account->ProvenLookUp(txid); });
    ASSERT_TRUE(proven);
    EXPECT_EQ(proven->confirmations, 2) << "the server claims " << 2 + kElectrumLieDepth;

    const std::string unknown(64, 'a');
    EXPECT_FALSE(kalvren::test::CallOnWorker([&] { return account->ProvenLookUp(unknown); }));
}

} // namespace bitcoin_proven_lookup_peer_test
