#include "models/TransactionsHistoryTableModel.h"

#include "accounts/BitcoinAccount.h"
#include "accounts/ERC20Account.h"
#include "accounts/EthereumAccount.h"
#include "bitcoin/Script.h"
#include "crypto/Hex.h"
#include "currency/CurrencyCatalogue.h"
#include "electrum/ScriptHash.h"
#include "keys/KeyGenerator.h"

#include "support/BitcoinRegtestStack.h"
#include "support/ChainScenes.h"
#include "support/ElectrumViews.h"
#include "support/EthereumTestStack.h"
#include "support/EventLoop.h"
#include "support/GanacheSigner.h"
#include "support/ScreenBackground.h"
#include "support/TemporaryDatabase.h"
#include "support/TestToken.h"
#include "wallet/StoredHistory.h"
#include "wallet/WalletAccount.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// The history table over the real accounts: Bitcoin on a bcoin regtest node behind the test
// Electrum server, Ether and the test token on ganache behind the test explorer, each storing
// its history in a database of the test's own.
namespace transactions_history_table_model_peer_test {

using kalvren::core::api::Account;
using kalvren::models::TransactionsHistoryTableModel;
using kalvren::test::AwaitFuture;
using kalvren::test::SpinUntil;
using namespace std::chrono_literals;

constexpr std::uint64_t kSatoshiPaid = 50000000;
constexpr std::uint64_t kSatoshiPending = 25000000;
const uint256_t kWeiPaid("1000000000000000000");
constexpr std::uint64_t kTokenUnitsPaid = 2500000;

// Each row as its amount cell and time cell, "Not mined" or "dated".
std::vector<std::string> Rows(const TransactionsHistoryTableModel& model)
{
    std::vector<std::string> rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString time = model.data(model.index(row, 4), Qt::DisplayRole).toString();
        rows.push_back(model.data(model.index(row, 2), Qt::DisplayRole).toString().toStdString() + " "
            + (time == "Not mined" ? "not mined" : "dated"));
    }
    return rows;
}

// Each entry as its hash, currency and time, sorted: payments of one block may show in either
// order.
std::vector<std::string> Entries(const TransactionsHistoryTableModel& model)
{
    std::vector<std::string> entries;
    for (int row = 0; row < model.rowCount(); ++row) {
        const auto entry = *model.GetElementByIndex(row);
        entries.push_back(entry.tx_hash + " " + entry.currency_name + " " + std::to_string(entry.timestamp));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Newest first.
bool OrderedByTime(const TransactionsHistoryTableModel& model)
{
    for (int row = 1; row < model.rowCount(); ++row) {
        if (model.GetElementByIndex(row - 1)->timestamp < model.GetElementByIndex(row)->timestamp)
            return false;
    }
    return true;
}

class TransactionsHistoryTableModelPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kalvren::BitcoinAccount::RegisterMetaTypes();
        kalvren::EthereumAccount::RegisterMetaTypes();
        kalvren::ERC20Account::RegisterMetaTypes();
    }

    void SetUp() override
    {
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x5c)));
        ASSERT_TRUE(database.Create());

        bitcoin.Miner().MineToMaturity();
        bitcoin.ConnectElectrum();
        btc = bitcoin.MakeAccount(true);
        bitcoin.Fund(*btc, kSatoshiPaid);

        ethereum.MakeObserver({});
        eth = std::make_unique<kalvren::EthereumAccount>(
            *kalvren::core::GetCurrencyUnitFromCode("ETH"), true, ethereum.Observer(), ethereum.Pool());
        usdt = std::make_unique<kalvren::ERC20Account>(*kalvren::core::GetCurrencyUnitFromCode("USDT"), true,
            ethereum.Observer(), token.Address(), ethereum.Pool());
        kalvren::test::ChainScenes(ethereum.Node())
            .Send(kalvren::test::Ganache::AccountAddress(9), eth->GetAddress(), kWeiPaid);
        kalvren::test::GanacheSigner payer(ethereum.Node(), kalvren::test::Ganache::AccountSecret(2));
        token.SetBalance(payer.Address(), kTokenUnitsPaid);
        payer.Call(token.Address(), kalvren::test::TestToken::TransferCallData(eth->GetAddress(), kTokenUnitsPaid),
            100000);
        ASSERT_TRUE(ethereum.StartObserver());
    }

    // Pays the Bitcoin account without mining the payment, once the server lists it.
    void PayPending()
    {
        const auto keyHash = kalvren::crypto::DecodeHex(btc->GetHtlcCompatibleAddress());
        kalvren::crypto::Hash160 hash;
        std::copy(keyHash.begin(), keyHash.end(), hash.begin());
        const kalvren::bitcoin::Script script = kalvren::bitcoin::Script::PayWitnessKeyHash(hash);
        const std::string txid = bitcoin.Miner().Pay({ kalvren::bitcoin::Output(kSatoshiPending, script) });
        kalvren::test::WaitUntilServerLists(bitcoin.Observer(), kalvren::electrum::ScriptHashOf(script.GetBytes()), txid);
    }

    std::vector<Account*> Accounts() const { return { btc.get(), eth.get(), usdt.get() }; }

    // The screens' handles of the accounts, as the wallet hands them out.
    std::vector<kalvren::wallet::WalletAccount*> Handles()
    {
        if (handles.empty()) {
            for (Account* account : Accounts())
                handles.push_back(std::make_unique<kalvren::wallet::WalletAccount>(*account));
        }
        std::vector<kalvren::wallet::WalletAccount*> shown;
        for (const auto& handle : handles)
            shown.push_back(handle.get());
        return shown;
    }

    void UpdateEveryHistory() const
    {
        for (Account* account : Accounts())
            AwaitFuture(account->UpdateHistory());
    }

    kalvren::test::TemporaryDatabase database { "history-model-peer-test.db" };
    kalvren::test::BitcoinRegtestStack bitcoin;
    kalvren::test::EthereumTestStack ethereum;
    kalvren::test::TestToken token { ethereum.Node() };
    std::unique_ptr<kalvren::BitcoinAccount> btc;
    std::unique_ptr<kalvren::EthereumAccount> eth;
    std::unique_ptr<kalvren::ERC20Account> usdt;
    std::vector<std::unique_ptr<kalvren::wallet::WalletAccount>> handles;
    kalvren::wallet::StoredHistory stored;
    // Where the models load.
    kalvren::test::ScreenBackground screens;
};

TEST_F(TransactionsHistoryTableModelPeerTest, TheAccountsAnnouncementsFillTheTableAndARestartReadsItBack)
{
    PayPending();
    TransactionsHistoryTableModel live(Handles(), stored, screens.background);
    QAbstractItemModelTester tester(&live, QAbstractItemModelTester::FailureReportingMode::Fatal);

    UpdateEveryHistory();
    ASSERT_TRUE(SpinUntil([&] { return live.rowCount() == 4; }, 20s)) << live.rowCount() << " rows";
    std::vector<std::string> rows = Rows(live);
    EXPECT_EQ(rows.front(), "0.25 BTC not mined");
    std::sort(rows.begin() + 1, rows.end());
    EXPECT_EQ(rows, (std::vector<std::string> { "0.25 BTC not mined", "0.5 BTC dated", "1 ETH dated", "2.5 USDT dated" }));

    // Mined, the pending payment's row gets its time and moves down among the dated ones.
    bitcoin.Miner().Mine(1);
    AwaitFuture(btc->UpdateHistory());
    ASSERT_TRUE(SpinUntil([&] { return Rows(live).front() != "0.25 BTC not mined"; }, 20s));
    rows = Rows(live);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string> { "0.25 BTC dated", "0.5 BTC dated", "1 ETH dated", "2.5 USDT dated" }));
    EXPECT_TRUE(OrderedByTime(live));

    // A new page over the same database shows the same table before any account speaks.
    TransactionsHistoryTableModel restarted(std::vector<kalvren::wallet::WalletAccount*> {}, stored, screens.background);
    QAbstractItemModelTester restartedTester(&restarted, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(SpinUntil([&] { return restarted.rowCount() == 4; }, 20s));
    EXPECT_EQ(Entries(restarted), Entries(live));
    EXPECT_TRUE(OrderedByTime(restarted));
}

} // namespace transactions_history_table_model_peer_test
