#include "accounts/BitcoinAccount.h"
#include "accounts/BitcoinServerView.h"

#include "bitcoin/Codecs.h"
#include "bitcoin/Endorsement.h"
#include "bitcoin/PaymentAddress.h"
#include "cache/GlobalCache.h"
#include "crypto/Hashes.h"
#include "crypto/Hex.h"
#include "currency/AmountText.h"
#include "currency/CurrencyCatalogue.h"
#include "electrum/ElectrumObserver.h"
#include "electrum/ScriptHash.h"
#include "keys/KeyGenerator.h"
#include "keys/SegwitAddr.h"
#include "spv/HeaderChain.h"
#include "support/BcoinRegtest.h"
#include "support/BitcoinRegtestStack.h"
#include "support/ElectrumServer.h"
#include "support/ElectrumViews.h"
#include "support/PerModePeers.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/LogCapture.h"
#include "support/RegtestKey.h"
#include "support/RegtestMiner.h"
#include "common/ThreadPool.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

// The account against the test Electrum server over a bcoin regtest node, in each of the
// server's modes: what it reads must be what the node holds, and what it signs must be accepted
// and mined by the node.
namespace bitcoin_account_peer_test {

using namespace kalvren::bitcoin;
using kalvren::BitcoinAccount;
using kalvren::BitcoinServerView;
using kalvren::BtcUtxoWithType;
using kalvren::core::api::Balance;
using kalvren::core::api::INetworkService;
using kalvren::core::cache::GlobalCache;
using kalvren::electrum::ElectrumObserver;
using kalvren::test::AwaitFuture;
using kalvren::test::BcoinRegtest;
using kalvren::test::BitcoinRegtestStack;
using kalvren::test::ElectrumServer;
using kalvren::test::ElectrumServerMode;
using kalvren::test::FixedConfigurator;
using kalvren::test::RegtestKey;
using kalvren::test::RegtestMiner;
using kalvren::test::SpinUntil;
using namespace std::chrono_literals;

constexpr std::uint64_t kCoin = 100000000;
// The test server's fixed estimate (bcoin's regtest has none): 0.0001 BTC, 10000 satoshi per kB.
const QString kFeeRate = QStringLiteral("0.0001");

// The peers and the account the suites share, one set at a time.
class AccountPeers {
public:
    static void Start(ElectrumServerMode mode)
    {
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x24)));
        BitcoinAccount::RegisterMetaTypes();
        node = std::make_unique<BcoinRegtest>();
        miner = std::make_unique<RegtestMiner>(*node);
        miner->MineToMaturity();
        electrum = std::make_unique<ElectrumServer>(*node, kFeeRate, mode);
        configurator = std::make_unique<FixedConfigurator>(FixedConfigurator::WithBitcoinNode(electrum->Address()));
        observer = std::make_unique<ElectrumObserver>(configurator.get(), "bitcoin");
        pool = std::make_unique<thread_pool>(4);
        headerFolder = std::make_unique<QTemporaryDir>();
        account = std::make_unique<BitcoinAccount>(*kalvren::core::GetCurrencyUnitFromCode("BTC"), true,
            BcoinRegtest::Network(), observer.get(), *pool,
            BitcoinAccount::HeaderStore { kalvren::bitcoin::HeaderRules::Regtest(), headerFolder->filePath("headers.bin") });
        QObject::connect(account.get(), &BitcoinAccount::TransactionBroadcasted, [](const QString&) { ++broadcasts; });
        // What an account of an earlier mode left in the cache is not this one's.
        for (const char* entry : { "NetworkFee", "Balance", "UTXO" })
            GlobalCache::SetValue(QVariant(), "Account", "BTC", entry);
        observer->Start();
        ASSERT_TRUE(SpinUntil(
            [] { return observer->GetConnectionState() == INetworkService::ConnectionState::Connected; },
            kalvren::test::BitcoinRegtestStack::kConnectWait));
        // The connection report fetches the fee; the wallet is funded after it, with three
        // confirmed payments and one still in the mempool.
        ASSERT_TRUE(SpinUntil([] { return GlobalCache::GetValue("Account", "BTC", "NetworkFee").isValid(); }, 10s));
        PayFromMiner({ Output(kCoin, OwnScript()), Output(2 * kCoin, OwnScript()), Output(kCoin / 2, OwnScript()) });
        miner->Mine(1);
        const std::string pending = miner->Pay({ Output(kCoin / 4, OwnScript()) });
        kalvren::test::WaitUntilServerLists(*observer, OwnScriptHash(), pending);
    }

    static void Stop()
    {
        account.reset();
        headerFolder.reset();
        pool.reset();
        observer.reset();
        configurator.reset();
        electrum.reset();
        miner.reset();
        node.reset();
    }

protected:
    // Waits for an account task while the main thread's loop carries its requests.
    static Script OwnScript()
    {
        const auto hash = kalvren::KeyGenerator::Instance().GetPublicKeyHash(account->GetDerivationPath());
        kalvren::crypto::Hash160 keyHash;
        std::copy(hash.begin(), hash.end(), keyHash.begin());
        return Script::PayWitnessKeyHash(keyHash);
    }

    // One address of each output kind the account pays, all the receiver's: its key hash, the
    // script hash of a 1-of-1 multisig of its key, and their witness forms.
    struct AddressKinds {
        std::string keyHash, scriptHash, witnessKeyHash, witnessScriptHash;
    };
    static AddressKinds AddressesOf(const RegtestKey& receiver)
    {
        const std::vector<std::uint8_t> redeemScript = Script::PayMultisig(1, { receiver.publicKey }).GetBytes();
        const auto witnessScriptHash = kalvren::crypto::Sha256(redeemScript);
        return { receiver.KeyHashAddress(),
            PaymentAddress(BcoinRegtest::Network().payScriptHashVersion, kalvren::crypto::Hash160Of(redeemScript)).Encode(),
            receiver.WitnessAddress(),
            segwit_addr::encode("rb", 0, std::vector<std::uint8_t>(witnessScriptHash.begin(), witnessScriptHash.end())) };
    }

    static void PayFromMiner(const std::vector<Output>& outputs) { miner->Pay(outputs); }

    // The total a balance shows, summed signed: a negative one fails the test, as the account
    // must never show one.
    static uint256_t Displayed(const Balance& balance)
    {
        const int256_t total = int256_t(balance.confirmed) + balance.unconfirmed;
        EXPECT_GE(total, 0) << "a negative balance shown";
        return total > 0 ? uint256_t(total) : uint256_t(0);
    }

    // Pays the wallet two coins of 5 in a block; returns the balance shown once the server's view
    // holds no unconfirmed transaction.
    static uint256_t FundWithTwoLargeCoins()
    {
        PayFromMiner({ Output(5 * kCoin, OwnScript()), Output(5 * kCoin, OwnScript()) });
        miner->Mine(1);
        if (kalvren::test::PollsItsMempool(electrum->Mode()))
            electrum->WaitForMempoolRefresh();
        return Displayed(AwaitFuture(account->UpdateBalance()));
    }

    // The balances the account announces while it lives.
    struct Announcements {
        Announcements()
        {
            QObject::connect(account.get(), &BitcoinAccount::BalanceUpdated, &context,
                [this](const Balance& balance) { balances.push_back(balance); });
        }
        std::vector<Balance> balances;
        QObject context;
    };

    // The lines that tell of a lagging server, one for each run of lagging answers.
    static qsizetype LagLines(const kalvren::test::LogCapture& logs)
    {
        return logs.Lines(QStringLiteral("accounts.log")).filter(QStringLiteral("lags behind the chain")).size();
    }

    static std::uint64_t CoinsOf(const std::string& address)
    {
        std::uint64_t sum = 0;
        for (const auto& coin : node->GetCoinsOfAddress(address))
            sum += coin["value"].get<std::uint64_t>();
        return sum;
    }

    static BitcoinAccount::SendBuildResult BuildSend(const std::string& address, const std::string& amount, bool sendAll = false)
    {
        BitcoinAccount::SendBuildParams params;
        params.address = address;
        params.amount = amount;
        params.send_all = sendAll;
        return AwaitFuture(account->BuildTransactionForSend(params));
    }

    // Adds the outpoints the transaction spends to `spent`; fails for one spent before.
    static void ExpectEachOutpointSpentOnce(const Transaction& transaction, std::vector<OutPoint>& spent)
    {
        for (const auto& input : transaction.GetInputs()) {
            EXPECT_EQ(std::find(spent.begin(), spent.end(), input.GetPreviousOutput()), spent.end()) << "an outpoint spent twice";
            spent.push_back(input.GetPreviousOutput());
        }
    }

    // Broadcasts through the account and mines the block that holds the transaction.
    static void BroadcastAndMine(const Transaction& transaction)
    {
        const std::string txid = EncodeHash(transaction.Hash());
        EXPECT_EQ(AwaitFuture(account->SendTransaction(transaction)), txid);
        const auto mempool = node->GetRawMempool();
        EXPECT_NE(std::find(mempool.begin(), mempool.end(), txid), mempool.end()) << "not accepted";
        miner->Mine(1);
        EXPECT_TRUE(node->GetRawMempool().empty());
        EXPECT_GE(node->Rpc("getrawtransaction", { txid, 1 })["confirmations"].get<int>(), 1);
    }

    static std::string OwnScriptHash() { return kalvren::electrum::ScriptHashOf(OwnScript().GetBytes()); }

    static inline std::unique_ptr<BcoinRegtest> node;
    static inline std::unique_ptr<RegtestMiner> miner;
    static inline std::unique_ptr<ElectrumServer> electrum;
    static inline std::unique_ptr<FixedConfigurator> configurator;
    static inline std::unique_ptr<ElectrumObserver> observer;
    static inline std::unique_ptr<thread_pool> pool;
    static inline std::unique_ptr<QTemporaryDir> headerFolder;
    static inline std::unique_ptr<BitcoinAccount> account;
    static inline int broadcasts = 0;
};

class BitcoinAccountPeerTest : public kalvren::test::PerModePeers<BitcoinAccountPeerTest>, protected AccountPeers {
public:
    static void StartPeers(ElectrumServerMode mode) { Start(mode); }
    static void TearDownTestSuite() { Stop(); }

protected:
    // Satoshi per 1000 virtual bytes that the account's fee record carries.
    std::uint64_t Rate() const { return BitcoinRegtestStack::FeeRateIn(GetParam()); }
};

TEST_P(BitcoinAccountPeerTest, AFundedWalletSeesItsBalanceAndUnspentOutputs)
{
    EXPECT_EQ(GlobalCache::GetValue("Account", "BTC", "NetworkFee").value<kalvren::core::FeeInfo>().GetEstimateFee(), Rate());
    EXPECT_EQ(account->GetAddress().rfind("rb1q", 0), 0u);

    std::vector<Balance> announced;
    QObject context;
    QObject::connect(account.get(), &BitcoinAccount::BalanceUpdated, &context,
        [&](const Balance& balance) { announced.push_back(balance); });
    const Balance expected { uint256_t(35 * kCoin / 10), int256_t(kCoin / 4) };
    EXPECT_EQ(AwaitFuture(account->UpdateBalance()), expected);
    ASSERT_TRUE(SpinUntil([&] { return !announced.empty(); }, 5s));
    EXPECT_EQ(announced.front(), expected);
    EXPECT_EQ(GlobalCache::GetValue("Account", "BTC", "Balance").value<Balance>(), expected);

    const auto utxos = AwaitFuture(account->GetUtxo());
    ASSERT_EQ(utxos.size(), 4u);
    const std::int64_t values[] = { kCoin / 4, kCoin / 2, kCoin, 2 * kCoin };
    for (std::size_t i = 0; i < utxos.size(); ++i) {
        EXPECT_EQ(utxos[i].value, values[i]);
        EXPECT_EQ(utxos[i].type, TxoutType::WITNESS_V0_KEYHASH);
        EXPECT_EQ(utxos[i].height == 0, i == 0) << "only the last payment is unconfirmed";
    }
    const auto cached = GlobalCache::GetValue("Account", "BTC", "UTXO").value<kalvren::UtxoData>();
    ASSERT_EQ(cached.size(), 4u);
    EXPECT_EQ(cached.back().tx_hash, utxos.back().tx_hash);

    const std::string status = AwaitFuture(account->SubscribeAddressUpdates());
    EXPECT_EQ(status.size(), 66u) << status;
    const std::string tip = node->Rpc("getbestblockhash").get<std::string>();
    EXPECT_EQ(AwaitFuture(account->SubscribeNewBlockHeaders()),
        '"' + node->Rpc("getblockheader", { tip, false }).get<std::string>() + '"');
}

TEST_P(BitcoinAccountPeerTest, SendsToEveryAddressTypeAreMinedAndPayTheAmount)
{
    const RegtestKey receiver { 0x71 };
    const AddressKinds addresses = AddressesOf(receiver);
    const struct {
        const char* type;
        std::string address;
    } cases[] = {
        { "P2WPKH", addresses.witnessKeyHash },
        { "P2PKH", addresses.keyHash },
        { "P2SH", addresses.scriptHash },
        { "P2WSH", addresses.witnessScriptHash },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const std::uint64_t before = CoinsOf(c.address);
        const int broadcastsBefore = broadcasts;
        const auto result = BuildSend(c.address, "0.1");
        ASSERT_FALSE(result.error) << result.error_text;
        EXPECT_EQ(result.data.amount, kCoin / 10);
        EXPECT_GE(result.data.fee, (result.data.transaction.VirtualSize() * Rate() + 999) / 1000);
        BroadcastAndMine(result.data.transaction);
        EXPECT_EQ(CoinsOf(c.address) - before, kCoin / 10);
        EXPECT_TRUE(SpinUntil([&] { return broadcasts == broadcastsBefore + 1; }, 5s));
    }

    // Funding an HTLC pays its P2WSH address the same way.
    const std::string htlc = cases[3].address;
    const std::uint64_t before = CoinsOf(htlc);
    const auto funding = AwaitFuture(account->BuildTransactionForFund("0.05", htlc));
    EXPECT_EQ(funding.amount, kCoin / 20);
    BroadcastAndMine(funding.transaction);
    EXPECT_EQ(CoinsOf(htlc) - before, kCoin / 20);
}

// Fault: a dust limit taken from the wrong output kind (546 for every kind, say) refuses a
// witness payment nodes relay, or lets through a smaller one that the node refuses.
TEST_P(BitcoinAccountPeerTest, EachOutputKindIsPaidDownToItsDustLimitAndNotBelow)
{
    const RegtestKey receiver { 0x76 };
    const AddressKinds addresses = AddressesOf(receiver);
    const struct {
        const char* type;
        std::string address;
        std::uint64_t limit;
    } cases[] = {
        { "P2PKH", addresses.keyHash, 546 },
        { "P2SH", addresses.scriptHash, 540 },
        { "P2WPKH", addresses.witnessKeyHash, 294 },
        { "P2WSH", addresses.witnessScriptHash, 330 },
    };
    const auto satoshiText = [](std::uint64_t satoshi) {
        char text[16];
        std::snprintf(text, sizeof text, "0.%08llu", static_cast<unsigned long long>(satoshi));
        return std::string(text);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const auto below = BuildSend(c.address, satoshiText(c.limit - 1));
        EXPECT_TRUE(below.error);
        EXPECT_EQ(below.error_text, "satoshis amount is below the dust limit");
        // Above the minimum relay rate the fee of such a payment is more than half of it.
        if (GetParam() != ElectrumServerMode::NoFeeEstimate)
            continue;
        const std::uint64_t before = CoinsOf(c.address);
        const auto atLimit = BuildSend(c.address, satoshiText(c.limit));
        ASSERT_FALSE(atLimit.error) << atLimit.error_text;
        EXPECT_EQ(atLimit.data.amount, c.limit);
        // The node relays the output exactly at the limit.
        BroadcastAndMine(atLimit.data.transaction);
        EXPECT_EQ(CoinsOf(c.address) - before, c.limit);
    }
}

// A server that polls its mempool still shows the coins of the first send as unspent when the
// second is built: the account must not pick them again, and must show the balance the two
// sends leave.
TEST_P(BitcoinAccountPeerTest, TwoSendsInARowSpendDistinctCoinsAndBothConfirm)
{
    const bool polls = kalvren::test::PollsItsMempool(GetParam());
    if (polls) {
        electrum->WaitForMempoolRefresh();
        electrum->HoldMempoolView(); // the view without the first send stays while the second is built
    }
    const uint256_t before = Displayed(AwaitFuture(account->UpdateBalance()));
    std::vector<std::string> txids;
    std::vector<OutPoint> spent;
    uint256_t sentTotal = 0;
    for (const auto& [receiver, amount] : { std::pair { RegtestKey(0x74), "0.3" }, std::pair { RegtestKey(0x75), "0.2" } }) {
        SCOPED_TRACE(amount);
        const auto result = BuildSend(receiver.WitnessAddress(), amount);
        ASSERT_FALSE(result.error) << result.error_text;
        ExpectEachOutpointSpentOnce(result.data.transaction, spent);
        txids.push_back(AwaitFuture(account->SendTransaction(result.data.transaction)));
        sentTotal += result.data.total;
        // The balance shown between and after the sends is what they leave.
        EXPECT_EQ(Displayed(AwaitFuture(account->UpdateBalance())), before - sentTotal);
        EXPECT_EQ(Displayed(GlobalCache::GetValue("Account", "BTC", "Balance").value<Balance>()), before - sentTotal);
    }
    if (polls)
        electrum->ReleaseMempoolView();

    miner->Mine(1);
    for (const std::string& txid : txids)
        EXPECT_GE(node->Rpc("getrawtransaction", { txid, 1 })["confirmations"].get<int>(), 1) << txid;
    EXPECT_EQ(Displayed(AwaitFuture(account->UpdateBalance())), before - sentTotal);
}

// Right after a block, a server that keeps its mempool view until its next poll lists the
// wallet's just-mined change twice (in its block and at height 0) and adds the old mempool
// change to the new confirmed balance. Faults: a send then spends one outpoint twice and is
// refused, or the balance shows the mined send subtracted twice: from the new confirmed balance and
// again as unconfirmed.
TEST_P(BitcoinAccountPeerTest, SendsRightAfterABlockSpendEachCoinOnceAndLeaveTheRightBalance)
{
    // Two large coins, so that the first send's change is never the largest: the second send,
    // of all but one coin's worth, needs every coin up to that change, both copies if listed twice.
    uint256_t expected = FundWithTwoLargeCoins();
    const bool polls = kalvren::test::PollsItsMempool(GetParam());
    kalvren::test::LogCapture logs;
    Announcements announcements;
    std::vector<Balance>& announced = announcements.balances;
    // Between a block and the next send the wallet shows no less than the sends left. A read
    // begun before the block may still announce the send as unconfirmed after it (the test's
    // thread takes announcements in only as it waits), with the same total; the fault is the
    // mined send subtracted again from the new confirmed balance.
    const auto expectNoSendSubtractedTwice = [&] {
        for (const Balance& balance : announced)
            EXPECT_GE(Displayed(balance), expected) << "a send subtracted twice: " << balance.confirmed
                                                    << " confirmed, " << balance.unconfirmed << " unconfirmed";
        announced.clear();
    };
    std::vector<OutPoint> spent;
    const auto sendAndMine = [&](const BitcoinAccount::SendBuildResult& result) {
        ExpectEachOutpointSpentOnce(result.data.transaction, spent);
        const std::string txid = AwaitFuture(account->SendTransaction(result.data.transaction));
        if (polls) {
            // The server's view holds the send when the block comes, and keeps it until released.
            kalvren::test::WaitUntilServerLists(*observer, OwnScriptHash(), txid);
            electrum->WaitForMempoolRefresh();
            electrum->HoldMempoolView(); // until the caller has done what must meet the lag
        }
        miner->Mine(1);
        announced.clear();
        EXPECT_GE(node->Rpc("getrawtransaction", { txid, 1 })["confirmations"].get<int>(), 1) << "not mined";
        expected -= result.data.total;
    };

    const auto first = BuildSend(RegtestKey(0x77).WitnessAddress(), "0.3");
    ASSERT_FALSE(first.error) << first.error_text;
    sendAndMine(first);
    EXPECT_EQ(Displayed(AwaitFuture(account->UpdateBalance())), expected);
    // Built at once after the block, while a lagging server still lists the first send's change
    // twice, and spending all but one coin's worth.
    const auto second = BuildSend(RegtestKey(0x78).WitnessAddress(),
        kalvren::core::FormatAmount(expected - kCoin, account->GetCurrencyUnit(), -1));
    if (polls)
        electrum->ReleaseMempoolView();
    ASSERT_FALSE(second.error) << second.error_text;
    expectNoSendSubtractedTwice();
    sendAndMine(second);
    EXPECT_EQ(Displayed(AwaitFuture(account->UpdateBalance())), expected);
    if (polls)
        electrum->ReleaseMempoolView();
    // Once the server has caught up, all of it is confirmed.
    EXPECT_TRUE(SpinUntil([&] { return AwaitFuture(account->UpdateBalance()) == Balance { expected, 0 }; }, 10s));
    expectNoSendSubtractedTwice();
    // One line for each run of lagging answers, at most one run for each block.
    const auto lagLines = LagLines(logs);
    if (GetParam() == ElectrumServerMode::LagAfterBlock) {
        EXPECT_GE(lagLines, 1);
        EXPECT_LE(lagLines, 2);
    } else {
        EXPECT_EQ(lagLines, 0);
    }
}

// Two sends, each mined in a block of its own, while a lagging server keeps one mempool view over
// both blocks: after the second block it still counts the first send as unconfirmed, and lists
// it at height 0 besides its block. Faults: a mined send subtracted a second time, a negative
// total shown, a lag that goes unlogged.
TEST_P(BitcoinAccountPeerTest, TwoSendsMinedInTwoBlocksOfOneLagLeaveTheRightBalanceAfterEach)
{
    uint256_t expected = FundWithTwoLargeCoins();
    const bool polls = kalvren::test::PollsItsMempool(GetParam());
    const bool lags = GetParam() == ElectrumServerMode::LagAfterBlock;
    kalvren::test::LogCapture logs;
    Announcements announcements;

    // The larger send first: subtracted again after its block, it takes the balance below the final one.
    for (const auto& [receiver, amount] : { std::pair { RegtestKey(0x79), "0.3" }, std::pair { RegtestKey(0x7a), "0.2" } }) {
        SCOPED_TRACE(amount);
        const bool first = amount == std::string("0.3");
        const auto result = BuildSend(receiver.WitnessAddress(), amount);
        ASSERT_FALSE(result.error) << result.error_text;
        const std::string txid = AwaitFuture(account->SendTransaction(result.data.transaction));
        expected -= result.data.total;
        if (polls && first) {
            // The view holds the first send when its block comes, and keeps it over the second block.
            kalvren::test::WaitUntilServerLists(*observer, OwnScriptHash(), txid);
            electrum->WaitForMempoolRefresh();
            electrum->HoldMempoolView();
        }
        EXPECT_EQ(Displayed(AwaitFuture(account->UpdateBalance())), expected) << "before the block";
        miner->Mine(1);
        EXPECT_GE(node->Rpc("getrawtransaction", { txid, 1 })["confirmations"].get<int>(), 1) << "not mined";
        EXPECT_EQ(Displayed(AwaitFuture(account->UpdateBalance())), expected) << "right after the block";
        // The lag is logged once, as it starts after the first block.
        EXPECT_EQ(LagLines(logs), lags ? 1 : 0);
    }
    if (polls)
        electrum->ReleaseMempoolView();
    EXPECT_TRUE(SpinUntil([&] { return AwaitFuture(account->UpdateBalance()) == Balance { expected, 0 }; }, 10s));
    EXPECT_EQ(LagLines(logs), lags ? 1 : 0);
    for (const Balance& balance : announcements.balances)
        EXPECT_GE(Displayed(balance), expected) << "a send subtracted twice";
}

TEST_P(BitcoinAccountPeerTest, ARefusedSendBroadcastsNothing)
{
    const Balance balance = AwaitFuture(account->UpdateBalance());
    const std::string aboveBalance =
        kalvren::core::FormatAmount(Displayed(balance) + 1, account->GetCurrencyUnit(), -1);
    std::string badChecksum = RegtestKey(0x72).WitnessAddress();
    badChecksum.back() = badChecksum.back() == 'q' ? 'p' : 'q';
    const struct {
        std::string address, amount, text;
    } cases[] = {
        { RegtestKey(0x72).WitnessAddress(), aboveBalance, "not enought utxos amount" },
        { badChecksum, "0.1", "can not decode destination address" },
    };
    const int broadcastsBefore = broadcasts;
    const auto mempool = node->GetRawMempool();
    for (const auto& c : cases) {
        const auto result = BuildSend(c.address, c.amount);
        EXPECT_TRUE(result.error);
        EXPECT_EQ(result.error_text, c.text);
    }
    EXPECT_EQ(node->GetRawMempool(), mempool);
    EXPECT_EQ(broadcasts, broadcastsBefore);
}

TEST_P(BitcoinAccountPeerTest, SendingEverythingLeavesNothing)
{
    const Balance balance = AwaitFuture(account->UpdateBalance());
    const uint256_t total = Displayed(balance);
    ASSERT_GT(total, 0);
    const std::string receiver = RegtestKey(0x73).WitnessAddress();
    const auto result = BuildSend(receiver, kalvren::core::FormatAmount(total, account->GetCurrencyUnit(), -1), true);
    ASSERT_FALSE(result.error) << result.error_text;
    EXPECT_EQ(uint256_t(result.data.total), total);
    EXPECT_EQ(result.data.transaction.GetOutputs().size(), 1u);
    BroadcastAndMine(result.data.transaction);

    EXPECT_EQ(CoinsOf(receiver), result.data.amount);
    EXPECT_EQ(AwaitFuture(account->UpdateBalance()), Balance {});
    EXPECT_TRUE(AwaitFuture(account->GetUtxo()).empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, BitcoinAccountPeerTest, ::testing::ValuesIn(kalvren::test::kAllElectrumServerModes),
    kalvren::test::ModeTestName());

// How an answer right after a block lists a transaction the block mined.
enum class Listed { Not, InBlock, AtZero, InBlockAndAtZero };
// What the balance answered right after a block says of such a transaction.
enum class Counted {
    // Confirmed, as the node holds it.
    InBlock,
    // Confirmed, and its change from the mempool view before the block added once more.
    InBlockAndStaleDelta,
    // Unconfirmed, the confirmed total from before the block.
    AsBeforeTheBlock,
    // Confirmed, beside what a mempool view that never saw the send still holds as unconfirmed.
    InBlockBesideTheUnseenView,
    // Nowhere: the confirmed total from before the block, and nothing unconfirmed.
    BeforeTheBlockWithNoMempool,
};

// The answers of a server right after a block, given by the test server's faults.
struct LagShape {
    const char* name;
    std::vector<kalvren::test::ElectrumServerFault> faults;
    // How the history lists the mined transaction, and the unspent list its outputs to the wallet.
    Listed history, unspent;
    Counted balance;
    // The answers leave out what the wallet holds with no sign of it: the balance shown right after
    // a block may be below the node's, never above it.
    bool mayShowLess = false;
};

using kalvren::test::ElectrumServerFault;
const LagShape kLagShapes[] = {
    // A real server's answers for about 50 ms after a block, until it clears its history cache.
    { "HistoryLagsUnspent", { ElectrumServerFault::HistoryLagsUnspent }, Listed::Not, Listed::InBlock, Counted::InBlock },
    { "OutpointAtTwoHeights", { ElectrumServerFault::OutpointAtTwoHeights }, Listed::InBlock, Listed::InBlockAndAtZero,
        Counted::InBlock },
    { "StaleMempoolDelta", { ElectrumServerFault::StaleMempoolDelta }, Listed::InBlockAndAtZero, Listed::InBlock,
        Counted::InBlockAndStaleDelta },
    // An older version of that server's answers after a block, until its next mempool refresh.
    { "AllThreeAfterABlock",
        { ElectrumServerFault::HistoryLagsUnspent, ElectrumServerFault::OutpointAtTwoHeights,
            ElectrumServerFault::StaleMempoolDelta },
        Listed::AtZero, Listed::InBlockAndAtZero, Counted::InBlockAndStaleDelta },
    { "OneBlockBehind", { ElectrumServerFault::OneBlockBehind }, Listed::AtZero, Listed::AtZero, Counted::AsBeforeTheBlock },
    // A real server's answers until its next mempool refresh when a block mines a send before its
    // mempool view took the send in.
    { "SendMinedUnseen", { ElectrumServerFault::SendMinedUnseen }, Listed::Not, Listed::InBlock,
        Counted::InBlockBesideTheUnseenView },
    // A real server's answers for a moment while it takes in a block.
    { "MidBlock", { ElectrumServerFault::MidBlock }, Listed::Not, Listed::Not, Counted::BeforeTheBlockWithNoMempool, true },
};

void PrintTo(const LagShape& shape, std::ostream* out) { *out << shape.name; }

// The peers of a suite whose tests switch the test server's faults on: started once for the
// suite, every fault off again after each test.
template <typename TestBase> class FaultedPeersTest : public TestBase, protected AccountPeers {
public:
    static void SetUpTestSuite() { Start(ElectrumServerMode::Prompt); }
    static void TearDownTestSuite() { Stop(); }

protected:
    void SetUp() override { ASSERT_TRUE(account) << "the peers did not start"; }
    void TearDown() override
    {
        if (electrum)
            electrum->SwitchFaultsOff();
    }
};

// The account against a server whose answers disagree for a moment after each block, in each of
// the shapes real servers give. Faults: a mined send subtracted twice, a funded wallet shown at
// its balance from before the funding, a balance from before a send shown after it, a negative
// balance, an outpoint spent twice.
class BitcoinAccountLagPeerTest : public FaultedPeersTest<::testing::TestWithParam<LagShape>> {
protected:
    static void SwitchFaultsOn()
    {
        for (const ElectrumServerFault fault : GetParam().faults)
            electrum->SwitchOn(fault);
    }

    // What the node says the wallet holds, its unconfirmed receipts and spends included.
    static uint256_t Held() { return CoinsOf(account->GetAddress()); }

    // Any request brings the test server's index up to date with the node, its mempool included;
    // the tip's header tells the account nothing of its own.
    static void ServerCatchesUp() { AwaitFuture(account->SubscribeNewBlockHeaders()); }

    // The server's answers right after the block that mined `txid`, which with what else it mined
    // changed the wallet by `delta`, have the shape of the fault; `unseen` is what a mempool view
    // that never saw the send holds for the wallet.
    static void ExpectTheShape(const std::string& txid, std::int64_t delta, std::int64_t unseen)
    {
        const LagShape& shape = GetParam();
        const auto answers = kalvren::test::ReadScriptAnswers(*observer, OwnScriptHash());
        const auto listed = [&](const auto& entries) {
            bool inBlock = false, atZero = false;
            for (const auto& entry : entries) {
                if (entry.tx_hash == txid)
                    (entry.height > 0 ? inBlock : atZero) = true;
            }
            return inBlock ? (atZero ? Listed::InBlockAndAtZero : Listed::InBlock) : (atZero ? Listed::AtZero : Listed::Not);
        };
        EXPECT_EQ(listed(answers.history), shape.history) << "history";
        EXPECT_EQ(listed(answers.unspent), shape.unspent) << "unspent list";
        const auto held = static_cast<std::int64_t>(Held());
        std::pair<std::int64_t, std::int64_t> balance { held, 0 };
        if (shape.balance == Counted::InBlockAndStaleDelta)
            balance = { held, delta };
        else if (shape.balance == Counted::AsBeforeTheBlock)
            balance = { held - delta, delta };
        else if (shape.balance == Counted::InBlockBesideTheUnseenView)
            balance = { held, unseen };
        else if (shape.balance == Counted::BeforeTheBlockWithNoMempool)
            balance = { held - delta, 0 };
        EXPECT_EQ(std::pair(answers.balance.confirmed, answers.balance.unconfirmed), balance) << "balance";
    }

    // The balance shown is the node's: what the wallet holds.
    static void ExpectTheNodesBalance(const char* when)
    {
        EXPECT_EQ(Displayed(AwaitFuture(account->UpdateBalance())), Held()) << when;
    }

    // Right after a block: the node's balance, or less where the shape's answers leave out what
    // the wallet holds.
    static void ExpectTheNodesBalanceRightAfterTheBlock()
    {
        if (!GetParam().mayShowLess)
            return ExpectTheNodesBalance("right after the block");
        EXPECT_LE(Displayed(AwaitFuture(account->UpdateBalance())), Held()) << "right after the block";
    }

    // Once the server is up to date again, all of it is confirmed.
    static void ExpectAllConfirmedOnceTheServerCatchesUp()
    {
        electrum->SwitchFaultsOff();
        const uint256_t held = Held();
        EXPECT_TRUE(SpinUntil([&] { return AwaitFuture(account->UpdateBalance()) == Balance { held, 0 }; }, 10s));
    }

    // Every balance the account announces, checked on the thread that announces it: never below
    // zero, and never above what the wallet may hold at that time, `ceiling`, which a test lowers
    // once a send has left (a balance from before it is above it) and raises before a receipt.
    struct Ceiling {
        explicit Ceiling(uint256_t held)
            : ceiling(held)
        {
            QObject::connect(
                account.get(), &BitcoinAccount::BalanceUpdated, &context,
                [this](const Balance& balance) {
                    const int256_t total = int256_t(balance.confirmed) + balance.unconfirmed;
                    std::lock_guard<std::mutex> lock(mutex);
                    if (total < 0 || total > int256_t(ceiling))
                        breaches.push_back(total.str() + " announced while the wallet held at most " + ceiling.str());
                },
                Qt::DirectConnection);
        }
        ~Ceiling()
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const std::string& breach : breaches)
                ADD_FAILURE() << breach;
        }
        void Set(uint256_t held)
        {
            std::lock_guard<std::mutex> lock(mutex);
            ceiling = held;
        }

        std::mutex mutex;
        uint256_t ceiling;
        std::vector<std::string> breaches;
        QObject context;
    };

    // Broadcasts through the account; once the node has it, the ceiling comes down to what the
    // wallet holds after it.
    static std::string Send(const BitcoinAccount::SendBuildResult& result, Ceiling& ceiling)
    {
        const std::string txid = AwaitFuture(account->SendTransaction(result.data.transaction));
        ceiling.Set(Held());
        return txid;
    }

    static void MineAndExpectTheShape(const std::string& txid, std::int64_t delta, std::int64_t unseen = 0)
    {
        miner->Mine(1);
        EXPECT_GE(node->Rpc("getrawtransaction", { txid, 1 })["confirmations"].get<int>(), 1) << "not mined";
        ExpectTheShape(txid, delta, unseen);
    }
};

// The second send is built at once after the first one's block, from answers that may list the
// first one's change twice, and spends all but one coin's worth: every coin up to that change.
TEST_P(BitcoinAccountLagPeerTest, SendsRightAfterABlockSpendEachCoinOnceAndShowTheNodesBalance)
{
    FundWithTwoLargeCoins();
    Ceiling ceiling(Held());
    SwitchFaultsOn();
    std::vector<OutPoint> spent;
    const auto sendAndMine = [&](const BitcoinAccount::SendBuildResult& result) {
        ExpectEachOutpointSpentOnce(result.data.transaction, spent);
        // No balance is read between the send and its block: the account still tracks the send.
        const std::string txid = Send(result, ceiling);
        ServerCatchesUp();
        MineAndExpectTheShape(txid, -static_cast<std::int64_t>(result.data.total));
        ExpectTheNodesBalanceRightAfterTheBlock();
    };

    const auto first = BuildSend(RegtestKey(0x81).WitnessAddress(), "0.3");
    ASSERT_FALSE(first.error) << first.error_text;
    sendAndMine(first);
    const auto second = BuildSend(
        RegtestKey(0x82).WitnessAddress(), kalvren::core::FormatAmount(Held() - kCoin, account->GetCurrencyUnit(), -1));
    ASSERT_FALSE(second.error) << second.error_text;
    sendAndMine(second);
    ExpectAllConfirmedOnceTheServerCatchesUp();
}

TEST_P(BitcoinAccountLagPeerTest, TwoSendsInTwoBlocksShowTheNodesBalanceBeforeAndAfterEachBlock)
{
    FundWithTwoLargeCoins();
    Ceiling ceiling(Held());
    SwitchFaultsOn();
    // The larger send first: subtracted again after its block, it takes the balance below the final one.
    for (const auto& [receiver, amount] : { std::pair { RegtestKey(0x83), "0.3" }, std::pair { RegtestKey(0x84), "0.2" } }) {
        SCOPED_TRACE(amount);
        const auto result = BuildSend(receiver.WitnessAddress(), amount);
        ASSERT_FALSE(result.error) << result.error_text;
        const std::string txid = Send(result, ceiling);
        ExpectTheNodesBalance("before the block");
        MineAndExpectTheShape(txid, -static_cast<std::int64_t>(result.data.total));
        ExpectTheNodesBalanceRightAfterTheBlock();
    }
    ExpectAllConfirmedOnceTheServerCatchesUp();
}

// The funding is not read before its block comes: a wallet that takes the node's word that the
// server's unconfirmed funding is mined, and drops it, shows its balance from before the funding.
TEST_P(BitcoinAccountLagPeerTest, AFundingRightBeforeABlockIsShownOnceTheBlockHasIt)
{
    // The block below is to carry the funding alone: what the peers' start left in the mempool
    // (when this test runs first in its process) is mined before it.
    miner->Mine(1);
    ServerCatchesUp();
    ExpectTheNodesBalance("before the funding");
    const std::int64_t funding = 1375 * kCoin / 1000;
    Ceiling ceiling(Held() + funding);
    SwitchFaultsOn();
    const std::string txid = miner->Pay({ Output(funding, OwnScript()) });
    ServerCatchesUp();
    MineAndExpectTheShape(txid, funding);
    ExpectTheNodesBalanceRightAfterTheBlock();
    ExpectAllConfirmedOnceTheServerCatchesUp();
}

// A receipt the account has read unconfirmed, and a send that spends it, mined in one block: a
// server whose mempool view never took the send in lists the receipt's coin beside the send's
// change. Faults: that coin counted again (a balance above the node's) and spent again (the next
// send refused for a spent input).
TEST_P(BitcoinAccountLagPeerTest, AReceiptAndTheSendSpendingItMinedInOneBlockAreTakenOnce)
{
    FundWithTwoLargeCoins();
    const std::int64_t receipt = kCoin / 20;
    Ceiling ceiling(Held() + receipt);
    const std::string receiptTxid = miner->Pay({ Output(receipt, OwnScript()) });
    ServerCatchesUp();
    ExpectTheNodesBalance("with the receipt unconfirmed");
    kalvren::test::LogCapture logs;
    SwitchFaultsOn();
    // The smallest coin first: the receipt's.
    const auto send = BuildSend(RegtestKey(0x85).WitnessAddress(), "0.01");
    ASSERT_FALSE(send.error) << send.error_text;
    const auto& inputs = send.data.transaction.GetInputs();
    ASSERT_EQ(inputs.size(), 1U);
    ASSERT_EQ(EncodeHash(inputs[0].GetPreviousOutput().GetHash()), receiptTxid);
    const std::string txid = Send(send, ceiling);
    ServerCatchesUp();
    MineAndExpectTheShape(txid, receipt - static_cast<std::int64_t>(send.data.total), receipt);
    ExpectTheNodesBalanceRightAfterTheBlock();

    // More than the send's change: a second coin is needed, and the receipt's is not one.
    const auto next = BuildSend(RegtestKey(0x86).WitnessAddress(), "0.045");
    ASSERT_FALSE(next.error) << next.error_text;
    for (const auto& input : next.data.transaction.GetInputs())
        EXPECT_NE(EncodeHash(input.GetPreviousOutput().GetHash()), receiptTxid) << "the receipt's coin spent again";
    Send(next, ceiling);
    ExpectTheNodesBalance("after the next send");
    // A stretch of lagging answers is told once, however often they are read.
    const auto lagLines = LagLines(logs);
    EXPECT_LE(lagLines, 1);
    if (GetParam().faults == std::vector { ElectrumServerFault::SendMinedUnseen })
        EXPECT_EQ(lagLines, 1) << "answers that list a spent coin not told";
    miner->Mine(1);
    ExpectAllConfirmedOnceTheServerCatchesUp();
}

// A server back at an older tip than it showed before: a lagging one (restarted from an older
// store), while the node still holds the blocks above it, or one whose node dropped them. Faults:
// the lagging server's answers taken (the receipt its missing block confirmed not shown), or the
// node's dropped block kept (the receipt shown though the chain no longer holds it).
class BitcoinAccountTipPeerTest : public FaultedPeersTest<::testing::Test> {};

TEST_F(BitcoinAccountTipPeerTest, ATipBelowOneShownIsBelievedOnlyOnceTheNodeDroppedTheBlocksAboveIt)
{
    const std::int64_t receipt = kCoin / 8;
    const std::string receiptTxid = miner->Pay({ Output(receipt, OwnScript()) });
    miner->Mine(1);
    const auto tip = node->Rpc("getbestblockhash").get<std::string>();
    const Balance mined = AwaitFuture(account->UpdateBalance());
    ASSERT_EQ(mined.unconfirmed, 0);

    kalvren::test::LogCapture logs;
    electrum->SwitchOn(ElectrumServerFault::RestartedBehind);
    const auto answers = kalvren::test::ReadScriptAnswers(*observer, OwnScriptHash());
    ASSERT_TRUE(std::none_of(answers.unspent.begin(), answers.unspent.end(), [&](const auto& coin) { return coin.tx_hash == receiptTxid; }))
        << "the server answers from the block below";
    EXPECT_EQ(AwaitFuture(account->UpdateBalance()), mined) << "a lagging server believed";
    EXPECT_EQ(logs.Lines(QStringLiteral("accounts.log")).filter(QStringLiteral("its tip is below one it showed before")).size(), 1);
    electrum->SwitchFaultsOff();

    // bcoin leaves the dropped block's payments out of its mempool: they are gone.
    node->Rpc("invalidateblock", { tip });
    const uint256_t held = CoinsOf(account->GetAddress());
    EXPECT_TRUE(SpinUntil([&] { return Displayed(AwaitFuture(account->UpdateBalance())) == held; }, 10s)) << "a dropped block kept";
}

// Two reads of the account's view, the later one showing a coin of the wallet the earlier one
// lacks: in a new block above the earlier one's tip, or in the mempool. An honest server answers
// overlapping reads in any order: the earlier read, begun before the later one showed the coin
// and ending after it was taken, is overtaken and gives way, with no sign of a lag. A server that
// then falls behind answers a read begun after the coin was shown without it: that one lags.
// Faults: an honest server's overlapping reads told as a lag (a warning and a read again), or
// the lagging server's view taken.
enum class Shown { InANewBlock, InTheMempool };
struct OverlapCase {
    const char* name;
    Shown shown;
    // None: the earlier read begins before the coin is paid. With one: it begins after the later
    // read was taken and the fault switched on (MidBlock from the next block, mined first).
    std::optional<ElectrumServerFault> fault;
    // What the earlier read's staleness says of the server; empty for none.
    const char* lag;
};
const OverlapCase kOverlapCases[] = {
    { "HonestTipBelowANewerRead", Shown::InANewBlock, std::nullopt, "" },
    { "HonestListBeforeANewerRead", Shown::InTheMempool, std::nullopt, "" },
    { "RestartedBehindAfterTheBlockWasShown", Shown::InANewBlock, ElectrumServerFault::RestartedBehind,
        "its tip is below one it showed before" },
    { "MidBlockAfterTheCoinWasShown", Shown::InTheMempool, ElectrumServerFault::MidBlock,
        "a coin of the wallet is missing from it with no spend of it known" },
};
void PrintTo(const OverlapCase& overlap, std::ostream* out) { *out << overlap.name; }

class BitcoinServerViewOverlapPeerTest : public FaultedPeersTest<::testing::TestWithParam<OverlapCase>> {
protected:
    // A view of the account's script of its own, over the shared connection and headers the node's
    // chain is verified into.
    void SetUp() override
    {
        FaultedPeersTest::SetUp();
        headerFolder = std::make_unique<QTemporaryDir>();
        headers = std::make_shared<kalvren::spv::HeaderChain>(
            kalvren::bitcoin::HeaderRules::Regtest(), headerFolder->filePath("headers.bin"), observer.get(), *pool);
        view = std::make_unique<BitcoinServerView>(observer.get());
        view->SetVerifiedHeaders(headers);
    }
    void TearDown() override
    {
        view.reset();
        headers.reset();
        FaultedPeersTest::TearDown();
    }

    struct Read {
        BitcoinServerView::ReadStart start;
        std::int64_t tip = 0;
        std::vector<kalvren::electrum::btc_utxo::BtcUtxoElement> unspent;
        kalvren::ServerHistory history;
    };
    Read Begin()
    {
        return kalvren::test::CallOnWorker([this] {
            Read read;
            read.start = view->StartRead();
            read.tip = view->TipHeight();
            read.unspent = view->UnspentOf(OwnScriptHash());
            read.history = view->HistoryOf(OwnScriptHash());
            return read;
        });
    }
    // With the verified headers up to the read's tip, so that a coin above an earlier tip is proven.
    BitcoinServerView::Staleness Finish(const Read& read)
    {
        return kalvren::test::CallOnWorker([&] {
            headers->CatchUp(static_cast<std::uint32_t>(read.tip));
            return view->StaleReason(read.unspent, &read.history, read.tip, OwnScriptHash(), read.start);
        });
    }
    void Take(const Read& read)
    {
        view->Broadcasts().Take({ {}, read.unspent, kalvren::TxidsOf(read.history), read.start.readFrom, {} });
    }
    // A read that finds the view current, taken.
    void ReadAndTake(const char* when)
    {
        const Read read = Begin();
        const auto stale = Finish(read);
        EXPECT_EQ(stale.lag, nullptr) << when << ": " << stale.lag;
        EXPECT_FALSE(stale.overtaken) << when;
        Take(read);
    }

    std::unique_ptr<QTemporaryDir> headerFolder;
    std::shared_ptr<kalvren::spv::HeaderChain> headers;
    std::unique_ptr<BitcoinServerView> view;
};

TEST_P(BitcoinServerViewOverlapPeerTest, OnlyAReadBegunAfterTheCoinWasShownTellsALag)
{
    const OverlapCase& overlap = GetParam();
    ReadAndTake("before the coin");
    std::optional<Read> earlier;
    if (!overlap.fault)
        earlier = Begin();
    const std::string txid = miner->Pay({ Output(kCoin / 10, OwnScript()) });
    if (overlap.shown == Shown::InANewBlock)
        miner->Mine(1);
    ReadAndTake("the coin shown");
    if (overlap.fault) {
        electrum->SwitchOn(*overlap.fault);
        if (*overlap.fault == ElectrumServerFault::MidBlock)
            miner->Mine(1);
        earlier = Begin();
        ASSERT_TRUE(std::none_of(earlier->unspent.begin(), earlier->unspent.end(), [&](const auto& coin) { return coin.tx_hash == txid; }))
            << "the server answers without the coin";
    }
    const auto stale = Finish(*earlier);
    EXPECT_EQ(std::string(stale.lag ? stale.lag : ""), overlap.lag);
    EXPECT_EQ(stale.overtaken, !overlap.fault) << "an overtaken read gives way, though not for a lag";
}

INSTANTIATE_TEST_SUITE_P(Reads, BitcoinServerViewOverlapPeerTest, ::testing::ValuesIn(kOverlapCases),
    [](const ::testing::TestParamInfo<OverlapCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Faults, BitcoinAccountLagPeerTest, ::testing::ValuesIn(kLagShapes),
    [](const ::testing::TestParamInfo<LagShape>& info) { return std::string(info.param.name); });

} // namespace bitcoin_account_peer_test
