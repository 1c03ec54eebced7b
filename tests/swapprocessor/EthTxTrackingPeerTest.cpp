#include "swapprocessor/EthTxTracking.h"

#include "accounts/EthereumAccount.h"
#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Keys.h"
#include "common/Clock.h"
#include "currency/CurrencyCatalogue.h"
#include "database/KalvrenDatabase.h"
#include "database/SqlDatabase.h"
#include "keys/KeyGenerator.h"
#include "swaps/Swap.h"

#include "support/EthereumTestStack.h"
#include "support/EventLoop.h"
#include "support/TemporaryDatabase.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

// The tracking of a swap step's Ethereum transactions on ganache: what is noted and stored before
// a broadcast, how a noted transaction is taken up again instead of building a second one, the
// fallback when the node lost a transaction, replacement by nonce of a stuck one, reverted
// transactions and confirmation counts. Blocks are mined on demand: the miner is stopped where a
// transaction must stay pending.
namespace eth_tx_tracking_peer_test {

using kalvren::EthereumAccount;
using kalvren::peertopeer::Swap;
using kalvren::swapprocessor::EthTxTracking;
using kalvren::test::CallOnWorker;
using nlohmann::json;
using Progress = EthTxTracking::Progress;

const char* const kSide = "alpha";
const char* const kStep = "fund";
const uint256_t kGwei(1000000000);

class EthTxTrackingPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EthereumAccount::RegisterMetaTypes();
        s_stack = std::make_unique<kalvren::test::EthereumTestStack>();
        s_stack->MakeObserver(kalvren::ethereum::EthereumObserverTiming());
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x39)));
        s_account = std::make_unique<EthereumAccount>(
            *kalvren::core::GetCurrencyUnitFromCode("ETH"), true, s_stack->Observer(), s_stack->Pool());
        ASSERT_TRUE(s_stack->StartObserver());
        s_stack->Node().Rpc("evm_setAccountBalance", { s_account->GetAddress(), "0x8ac7230489e80000" });
        // ganache takes a second transaction with nonce 0 beside the first, even after the first
        // was mined: the tests start past it.
        s_stack->Node().SendRawTransaction(Raw(CallOnWorker([] { return Transfer(std::nullopt, std::nullopt); })));
    }

    static void TearDownTestSuite()
    {
        s_account.reset();
        s_stack.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_database.Create());
        m_swap.id = "eth-tracking-" + std::to_string(++s_swaps);
        m_swap.role = Swap::Role::Taker;
        Node().Rpc("miner_start");
    }

    void TearDown() override { Node().Rpc("miner_start"); }

    static kalvren::test::Ganache& Node() { return s_stack->Node(); }

    // A transfer of one wei, or with `code` a contract creation running it.
    static EthereumAccount::TransactionData Transfer(
        const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice, const std::string& code = {})
    {
        dev::eth::TransactionSkeleton skeleton;
        if (code.empty()) {
            skeleton.to = dev::toAddress(kalvren::test::Ganache::AccountAddress(1));
            skeleton.value = 1;
        } else {
            skeleton.creation = true;
            skeleton.data = dev::fromHex(code, dev::WhenError::Raise);
            skeleton.gas = 100000;
        }
        return s_account->PrepareAndBuildTransaction(skeleton, nonce, gasPrice);
    }

    static EthTxTracking::Build Builds(int& built, const std::string& code = {})
    {
        return [&built, code](const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice) {
            ++built;
            return Transfer(nonce, gasPrice, code);
        };
    }

    static std::string Raw(const EthereumAccount::TransactionData& data)
    {
        const dev::bytes encoded = data.transaction.encode(dev::eth::SignatureAppended);
        return dev::toHex(encoded.begin(), encoded.end(), "0x");
    }

    static std::string Hash(const EthereumAccount::TransactionData& data)
    {
        const auto hash = data.transaction.sha3();
        return dev::toHex(hash.begin(), hash.end(), "0x");
    }

    // Notes a signed transaction as the sending step does, without broadcasting it.
    void NoteUnsent(const EthereumAccount::TransactionData& data)
    {
        m_swap.AppendTxInfo(kSide, kStep, EthTxTracking::NoteOf(data.transaction));
    }

    std::string Send(EthTxTracking::Build build)
    {
        return CallOnWorker([&] { return m_tracking.SendStepTransaction(kSide, kStep, m_swap, build); });
    }

    // Transactions of the account the node has mined.
    static uint256_t SentCount()
    {
        return uint256_t(Node().Rpc("eth_getTransactionCount", { s_account->GetAddress(), "latest" }).get<std::string>());
    }

    std::vector<std::string> LogTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& entry : m_swap.logs)
            texts.push_back(entry.GetLog().toStdString());
        return texts;
    }

    static inline std::unique_ptr<kalvren::test::EthereumTestStack> s_stack;
    static inline std::unique_ptr<EthereumAccount> s_account;
    static inline int s_swaps = 0;

    kalvren::test::TemporaryDatabase m_database { "eth-tracking.db" };
    Swap m_swap;
    EthTxTracking m_tracking { *s_account };
};

// Before the broadcast the notes hold the signed transaction with its hash, nonce and gas price,
// and the swap is stored with them (the tracking stores nothing after the broadcast): what a
// crash during the broadcast leaves behind.
TEST_F(EthTxTrackingPeerTest, NotesAndStoresTheTransactionBeforeItsBroadcast)
{
    int built = 0;
    const EthTxTracking::Build build = Builds(built);
    const std::string hash = Send(build);
    EXPECT_EQ(built, 1);
    EXPECT_FALSE(Node().GetTransactionByHash(hash).is_null());

    const auto info = m_swap.GetLastTxInfo(kSide, kStep);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->at("hash"), hash);
    const json transaction = Node().GetTransactionByHash(hash);
    EXPECT_EQ(uint256_t(info->at("nonce").get<std::string>()), uint256_t(transaction.at("nonce").get<std::string>()));
    EXPECT_EQ(uint256_t(info->at("gas_price").get<std::string>()),
        uint256_t(transaction.at("gasPrice").get<std::string>()));
    EXPECT_EQ(info->at("raw").get<std::string>().substr(0, 2), "0x");

    std::optional<Swap> stored;
    ASSERT_TRUE(kalvren::core::database::KalvrenDatabase().GetSwap(m_swap.id, stored));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetLastTxInfo(kSide, kStep), info);
}

// A swap that cannot be stored sends nothing, now or at a later pass, and keeps no note of the
// transaction it built.
TEST_F(EthTxTrackingPeerTest, NothingIsBroadcastWhileTheSwapCannotBeStored)
{
    const uint256_t sentBefore = SentCount();
    kalvren::core::database::SqlDatabase::Remove();
    kalvren::core::database::SqlDatabase::SetDatabaseConfig({});
    int built = 0;
    for (int pass = 0; pass < 2; ++pass)
        EXPECT_THROW(Send(Builds(built)), std::runtime_error);
    EXPECT_EQ(built, 2);
    EXPECT_TRUE(m_swap.GetTxInfos(kSide, kStep).empty());
    EXPECT_EQ(SentCount(), sentBefore);
}

// A noted transaction the step never recorded is taken up again, never built anew beside it:
// whether it reached the node (mined, or still pending) or was lost before the broadcast.
TEST_F(EthTxTrackingPeerTest, TakesUpANotedTransactionInsteadOfBuildingASecond)
{
    struct Case {
        const char* name;
        bool broadcast;
        bool mine;
    };
    for (const Case& c : { Case { "mined", true, true }, Case { "pending", true, false },
             Case { "never broadcast", false, false } }) {
        SCOPED_TRACE(c.name);
        m_swap.transaction_data = json::object();
        Node().Rpc(c.mine ? "miner_start" : "miner_stop");
        const auto data = CallOnWorker([] { return Transfer(std::nullopt, std::nullopt); });
        NoteUnsent(data);
        if (c.broadcast)
            Node().SendRawTransaction(Raw(data));

        int built = 0;
        EXPECT_EQ(Send(Builds(built)), Hash(data));
        EXPECT_EQ(built, 0);
        EXPECT_EQ(m_swap.GetTxInfos(kSide, kStep).size(), 1u);
        EXPECT_FALSE(Node().GetTransactionByHash(Hash(data)).is_null());
        Node().Rpc("evm_mine");
    }
}

// A noted transaction the node refuses now (its nonce was taken by another) is dropped and a new
// one is built, noted and sent.
TEST_F(EthTxTrackingPeerTest, BuildsANewTransactionWhenTheNodeRefusesTheNotedOne)
{
    const auto stale = CallOnWorker([] { return Transfer(std::nullopt, std::nullopt); });
    const auto taken = CallOnWorker(
        [&] { return Transfer(uint256_t(stale.transaction.nonce()), stale.transaction.gasPrice() + 1); });
    Node().SendRawTransaction(Raw(taken));
    NoteUnsent(stale);

    int built = 0;
    const std::string hash = Send(Builds(built));
    EXPECT_EQ(built, 1);
    EXPECT_NE(hash, Hash(stale));
    const auto infos = m_swap.GetTxInfos(kSide, kStep);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].at("hash"), hash);
}

TEST_F(EthTxTrackingPeerTest, ReplacementNonceAndGasPrice)
{
    // The node's gas price estimate on the test network is three times its price of 1 gwei.
    const uint256_t estimate = 3 * kGwei;
    struct Case {
        const char* name;
        uint256_t gasPrice;
        bool noteGasPrice;
        bool alterNotedGasPrice;
        bool mine;
        std::optional<uint256_t> expected;
    };
    const Case cases[] = {
        { "a multiple of 5 gets one below 6/5 of it", 10 * kGwei, true, false, false, uint256_t(12) * kGwei - 1 },
        { "not a multiple of 5 gets the whole part", 10 * kGwei + 1, true, false, false,
            uint256_t(12) * kGwei + 1 },
        { "a higher estimate wins", 2 * kGwei, true, false, false, estimate },
        { "no gas price noted", 10 * kGwei, false, false, false, std::nullopt },
        { "another gas price on the node", 10 * kGwei, true, true, false, std::nullopt },
        { "mined: nothing to replace", 10 * kGwei, true, false, true, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_swap.transaction_data = json::object();
        Node().Rpc(c.mine ? "miner_start" : "miner_stop");
        const auto data = CallOnWorker([&] { return Transfer(std::nullopt, c.gasPrice); });
        Node().SendRawTransaction(Raw(data));
        json info = { { "nonce", data.transaction.nonce().str() }, { "hash", Hash(data) } };
        if (c.noteGasPrice)
            info["gas_price"] = (c.alterNotedGasPrice ? c.gasPrice + 1 : c.gasPrice).str();
        m_swap.AppendTxInfo(kSide, kStep, info);

        std::optional<uint256_t> nonce;
        std::optional<uint256_t> gasPrice;
        CallOnWorker([&] { m_tracking.GetSwapNonceAndGasPricePendingEthTx(kSide, kStep, m_swap, nonce, gasPrice); });
        EXPECT_EQ(gasPrice, c.expected);
        EXPECT_EQ(nonce.has_value(), c.expected.has_value());
        EXPECT_EQ(nonce.value_or(uint256_t(data.transaction.nonce())), uint256_t(data.transaction.nonce()));
        Node().Rpc("evm_mine");
    }
    // Nothing noted: a fresh nonce and gas price.
    m_swap.transaction_data = json::object();
    std::optional<uint256_t> nonce;
    std::optional<uint256_t> gasPrice;
    CallOnWorker([&] { m_tracking.GetSwapNonceAndGasPricePendingEthTx(kSide, kStep, m_swap, nonce, gasPrice); });
    EXPECT_FALSE(nonce || gasPrice);
}

// A stuck transaction is replaced by one with its nonce and a higher gas price, which the node
// mines instead of it; one that is only waiting for less than the time-out is left alone.
TEST_F(EthTxTrackingPeerTest, ReplacesAStuckTransactionByNonce)
{
    Node().Rpc("miner_stop");
    int built = 0;
    std::string txHash = Send(Builds(built));
    std::int32_t confirmations = 0;
    std::vector<std::string> recorded;
    const auto record = [&](const std::string& hash) { recorded.push_back(hash); };

    auto follow = [&](std::int64_t sentAt) {
        return CallOnWorker([&] {
            return m_tracking.FollowStepTransaction(
                kSide, kStep, m_swap, txHash, confirmations, sentAt, Builds(built), record);
        });
    };
    EXPECT_EQ(follow(kalvren::common::Clock::NowSecs()).progress, Progress::Pending);
    EXPECT_EQ(built, 1);

    const std::string stuck = txHash;
    EXPECT_EQ(follow(0).progress, Progress::Replaced);
    EXPECT_EQ(built, 2);
    ASSERT_EQ(recorded.size(), 1u);
    const json first = Node().GetTransactionByHash(stuck);
    EXPECT_TRUE(first.is_null()) << "the node dropped the replaced transaction";
    const json replacement = Node().GetTransactionByHash(recorded[0]);
    ASSERT_FALSE(replacement.is_null());
    const auto infos = m_swap.GetTxInfos(kSide, kStep);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].at("nonce"), infos[1].at("nonce"));
    EXPECT_GT(uint256_t(infos[1].at("gas_price").get<std::string>()),
        uint256_t(infos[0].at("gas_price").get<std::string>()));

    txHash = recorded[0];
    Node().Rpc("evm_mine");
    const auto mined = follow(0);
    EXPECT_EQ(mined.progress, Progress::Mined);
    EXPECT_EQ(mined.count, 1);
    EXPECT_EQ(built, 2);
}

// A noted transaction mined just before its replacement was due stays the step's: nothing new is
// built, whether the step still points at a later pending one or lost its hash.
TEST_F(EthTxTrackingPeerTest, KeepsANotedTransactionMinedBeforeItsReplacement)
{
    int built = 0;
    const std::string mined = Send(Builds(built));
    Node().Rpc("miner_stop");
    const auto later = CallOnWorker([] { return Transfer(std::nullopt, std::nullopt); });
    Node().SendRawTransaction(Raw(later));
    NoteUnsent(later);

    std::string txHash = Hash(later);
    std::int32_t confirmations = 0;
    const auto progress = CallOnWorker([&] {
        return m_tracking.FollowStepTransaction(
            kSide, kStep, m_swap, txHash, confirmations, 0, Builds(built), [](const std::string&) { FAIL(); });
    });
    EXPECT_EQ(progress.progress, Progress::Replaced);
    EXPECT_EQ(txHash, mined);
    EXPECT_EQ(built, 1);

    // The step's hash was cleared meanwhile: the send takes up the mined one again.
    m_swap.ForgetLastTxInfo(kSide, kStep);
    EXPECT_EQ(Send(Builds(built)), mined);
    EXPECT_EQ(built, 1);
}

// The node lost the step's transaction: a noted one is offered again; one it cannot take back
// gives way to the transaction noted before it, or to none.
TEST_F(EthTxTrackingPeerTest, FallsBackWhenTheNodeLostTheTransaction)
{
    const std::string unknown = "0x" + std::string(64, 'a');
    const std::string earlier = "0x" + std::string(64, 'b');
    struct Case {
        const char* name;
        bool earlierNoted;
        bool expected;
        std::string hash;
        std::vector<std::string> logs;
    };
    const Case cases[] = {
        { "two noted", true, true, earlier,
            { "Transaction not found, tx_hash: " + unknown, "Revert to previous transaction, tx_hash: " + earlier } },
        { "one noted", false, false, "", { "Transaction not found, tx_hash: " + unknown } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_swap.transaction_data = json::object();
        m_swap.logs.clear();
        if (c.earlierNoted)
            m_swap.AppendTxInfo(kSide, kStep, { { "hash", earlier } });
        m_swap.AppendTxInfo(kSide, kStep, { { "hash", unknown }, { "nonce", "1" }, { "gas_price", "1" } });
        std::string txHash = unknown;
        std::int32_t confirmations = 5;
        EXPECT_EQ(CallOnWorker([&] {
            return m_tracking.CheckSwapPendingEthTxExists(kSide, kStep, txHash, confirmations, m_swap);
        }),
            c.expected);
        EXPECT_EQ(txHash, c.hash);
        EXPECT_EQ(confirmations, 0);
        EXPECT_EQ(LogTexts(), c.logs);
        EXPECT_EQ(m_swap.transaction_data[kSide][kStep]["tx_rm"].size(), 1u);
    }

    // A noted transaction the node never got is sent again and stays the step's.
    m_swap.transaction_data = json::object();
    m_swap.logs.clear();
    const auto data = CallOnWorker([] { return Transfer(std::nullopt, std::nullopt); });
    NoteUnsent(data);
    std::string txHash = Hash(data);
    std::int32_t confirmations = 0;
    EXPECT_TRUE(CallOnWorker(
        [&] { return m_tracking.CheckSwapPendingEthTxExists(kSide, kStep, txHash, confirmations, m_swap); }));
    EXPECT_EQ(txHash, Hash(data));
    EXPECT_TRUE(m_swap.logs.empty());
    EXPECT_FALSE(Node().GetTransactionByHash(txHash).is_null());
}

// A mined but reverted transaction is no step done: the step's hash is cleared for a new send,
// and the driver's question gets no confirmations.
TEST_F(EthTxTrackingPeerTest, ARevertedTransactionCountsAsNotSent)
{
    int built = 0;
    // A creation whose code reverts: PUSH1 0, PUSH1 0, REVERT.
    std::string txHash = Send(Builds(built, "60006000fd"));
    EXPECT_EQ(CallOnWorker([&] { return m_tracking.Succeeded(txHash); }), false);
    EXPECT_EQ(CallOnWorker([&] { return m_tracking.KnownConfirmations(txHash); }), std::nullopt);

    const std::string reverted = txHash;
    std::int32_t confirmations = 0;
    const auto progress = CallOnWorker([&] {
        return m_tracking.FollowStepTransaction(kSide, kStep, m_swap, txHash, confirmations,
            kalvren::common::Clock::NowSecs(), Builds(built), [](const std::string&) { FAIL(); });
    });
    EXPECT_EQ(progress.progress, Progress::Reverted);
    EXPECT_TRUE(txHash.empty());
    EXPECT_TRUE(m_swap.GetTxInfos(kSide, kStep).empty());
    EXPECT_EQ(LogTexts().back(), "Transaction failed on the chain, tx_hash: " + reverted);

    // The next send builds a new one rather than taking the reverted one up.
    EXPECT_NE(Send(Builds(built)), reverted);
    EXPECT_EQ(built, 2);
}

TEST_F(EthTxTrackingPeerTest, CountsConfirmations)
{
    int built = 0;
    const std::string mined = Send(Builds(built));
    const auto count = [&](const std::string& hash) {
        return CallOnWorker([&] { return m_tracking.GetConfirmationsByHash(hash); });
    };
    EXPECT_EQ(count(mined), 1u);
    Node().Rpc("evm_mine", { { { "blocks", 2 } } });
    EXPECT_EQ(count(mined), 3u);
    EXPECT_EQ(CallOnWorker([&] { return m_tracking.KnownConfirmations(mined); }), 3);

    EXPECT_EQ(count("0x" + std::string(64, 'c')), 0u);
    EXPECT_EQ(CallOnWorker([&] { return m_tracking.KnownConfirmations("0x" + std::string(64, 'c')); }), std::nullopt);

    Node().Rpc("miner_stop");
    const auto pending = CallOnWorker([] { return Transfer(std::nullopt, std::nullopt); });
    Node().SendRawTransaction(Raw(pending));
    EXPECT_EQ(count(Hash(pending)), 0u);
    EXPECT_EQ(CallOnWorker([&] { return m_tracking.KnownConfirmations(Hash(pending)); }), 0);
    EXPECT_EQ(CallOnWorker([&] { return m_tracking.Succeeded(Hash(pending)); }), std::nullopt);
}

} // namespace eth_tx_tracking_peer_test
