#include "historypage/HistoryPageWidget.h"

#include "accounts/BitcoinAccount.h"
#include "accounts/ERC20Account.h"
#include "accounts/EthereumAccount.h"
#include "currency/AmountText.h"
#include "currency/CurrencyCatalogue.h"
#include "informer/Informer.h"
#include "keys/KeyGenerator.h"
#include "models/NotificationsTableModel.h"
#include "models/TransactionsHistoryTableModel.h"
#include "wallet/Wallet.h"
#include "widgets/TransactionsLogTableView.h"

#include "support/BitcoinRegtestStack.h"
#include "support/ChainScenes.h"
#include "support/EthereumTestStack.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/GanacheSigner.h"
#include "support/HistoryBalance.h"
#include "support/RegtestKey.h"
#include "support/Screenshot.h"
#include "support/TestToken.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// The history page of a wallet on the real peers: Bitcoin on a bcoin regtest node behind the test
// Electrum server, Ether and the test token on ganache behind the test explorer. The wallet is
// paid on each chain, sends on each chain, paying its fees, and is opened again over its stored
// history with no server to ask. Each send shows what left the wallet, its fee included, the
// Ether a token send paid as gas has a row of its own, and each chain's rows add up to what the
// wallet holds there.
namespace history_page_widget_peer_test {

using kalvren::Wallet;
using kalvren::models::TransactionsHistoryTableModel;
using kalvren::test::AwaitFuture;
using kalvren::test::SpinUntil;
using namespace std::chrono_literals;

constexpr std::uint64_t kSatoshiPaid = 50000000;
const uint256_t kWeiPaid("1000000000000000000");
constexpr std::uint64_t kTokenUnitsPaid = 2500000;
constexpr const char* kDatabaseName = "history-page-peer-test.db";

// What the page's table shows, each row as "<amount cell> received" or "... sent", sorted:
// transactions of one block may show in either order.
std::vector<std::string> Rows(const TransactionsHistoryTableModel& model)
{
    std::vector<std::string> rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        rows.push_back(model.data(model.index(row, TransactionsHistoryTableModel::AmountColumn), Qt::DisplayRole)
                           .toString()
                           .toStdString()
            + (model.GetElementByIndex(row)->direction ? " sent" : " received"));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The entries the table shows, in its order.
kalvren::core::AddressHistory Shown(const TransactionsHistoryTableModel& model)
{
    kalvren::core::AddressHistory history;
    for (int row = 0; row < model.rowCount(); ++row)
        history.push_back(*model.GetElementByIndex(row));
    return history;
}

// Whole coins of `code` in base units, as the table writes them.
std::string Coins(const uint256_t& baseUnits, const char* code)
{
    return kalvren::core::FormatAmount(baseUnits, *kalvren::core::GetCurrencyUnitFromCode(code), -1);
}

// Every entry in full, sorted.
std::vector<std::string> Entries(const TransactionsHistoryTableModel& model)
{
    std::vector<std::string> entries;
    for (int row = 0; row < model.rowCount(); ++row) {
        const auto entry = *model.GetElementByIndex(row);
        entries.push_back(entry.tx_hash + " " + entry.amount + " " + entry.currency_name + " "
            + std::to_string(entry.direction) + " " + std::to_string(entry.timestamp));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

template <typename AccountType> AccountType& AccountOf(const Wallet& wallet, const char* code)
{
    for (kalvren::core::api::Account* account : wallet.GetCoreAccounts()) {
        if (account->GetCurrencyUnit().code == code)
            return dynamic_cast<AccountType&>(*account);
    }
    throw std::invalid_argument(code);
}

class HistoryPageWidgetPeerTest : public kalvren::test::ScreenTest {
protected:
    static void SetUpTestSuite()
    {
        ScreenTest::SetUpTestSuite();
        kalvren::BitcoinAccount::RegisterMetaTypes();
        kalvren::EthereumAccount::RegisterMetaTypes();
        kalvren::ERC20Account::RegisterMetaTypes();
    }

    void SetUp() override
    {
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x58)));
        bitcoin.Miner().MineToMaturity();
        bitcoin.ConnectElectrum();
        bitcoin.Fund(*bitcoin.MakeAccount(true), kSatoshiPaid);

        ethereum.MakeObserver({});
        const std::string etherAddress = kalvren::EthereumAccount(*kalvren::core::GetCurrencyUnitFromCode("ETH"), true,
            ethereum.Observer(), ethereum.Pool())
                                             .GetAddress();
        ethereum.ResetObserver();
        kalvren::test::ChainScenes(ethereum.Node())
            .Send(kalvren::test::Ganache::AccountAddress(9), etherAddress, kWeiPaid);
        kalvren::test::GanacheSigner payer(ethereum.Node(), kalvren::test::Ganache::AccountSecret(2));
        token.SetBalance(payer.Address(), kTokenUnitsPaid);
        payer.Call(token.Address(), kalvren::test::TestToken::TransferCallData(etherAddress, kTokenUnitsPaid), 100000);
    }

    void TearDown() override
    {
        page.reset();
        wallet.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    // A wallet on every peer, or with `servers` false on none, over the test's database, with
    // its history page; the page's transaction model is held to the model contract.
    void Open(bool servers)
    {
        nlohmann::json network = { { "database-name", kDatabaseName } };
        if (servers) {
            network["servers"]["bitcoin"]["node"]["address"] = bitcoin.Electrum().Address().toString().toStdString();
            network["servers"]["ethereum"]["node"]["address"] = ethereum.Node().Url();
            network["servers"]["ethereum"]["block-explorer"]
                = { { "address", ethereum.Explorer().Url() }, { "api-key", "KEY" } };
        }
        configurator = std::make_unique<kalvren::test::FixedConfigurator>(kalvren::config::Config(
            nlohmann::json { { "common", { { "net-type", "testnet" } } }, { "testnet", network } }));
        kalvren::WalletSurroundings surroundings;
        surroundings.bitcoinNetwork = kalvren::test::BcoinRegtest::Network();
        wallet = std::make_unique<Wallet>(configurator.get(), nullptr, surroundings);
        page = std::make_unique<HistoryPageWidget>(wallet.get(), &channel, &notifications, nullptr);
        page->resize(900, 520);
        tester = std::make_unique<QAbstractItemModelTester>(
            Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        wallet->OnGuiSetupComplete();
    }

    TransactionsHistoryTableModel* Model() const { return page->findChild<TransactionsHistoryTableModel*>(); }
    kalvren::widgets::TransactionsLogTableView& Table() const
    {
        return *page->findChild<kalvren::widgets::TransactionsLogTableView*>("TransactionsTableView");
    }

    // What the sends paid to their chains: Bitcoin's fee in satoshi, the gas of the token send
    // and of the Ether send in wei.
    struct Fees {
        std::uint64_t bitcoin = 0;
        uint256_t tokenSend = 0;
        uint256_t etherSend = 0;
    };

    // The wallet's sends, one on each account, each paying its network fee, each mined.
    void SendFromEveryAccount(Fees& fees)
    {
        auto& btc = AccountOf<kalvren::BitcoinAccount>(*wallet, "BTC");
        kalvren::BitcoinAccount::SendBuildParams bitcoinSend;
        bitcoinSend.address = kalvren::test::RegtestKey(0x49).WitnessAddress();
        bitcoinSend.amount = "0.2";
        const auto bitcoinBuilt = AwaitFuture(btc.BuildTransactionForSend(bitcoinSend));
        ASSERT_FALSE(bitcoinBuilt.error) << bitcoinBuilt.error_text;
        EXPECT_GT(bitcoinBuilt.data.fee, 0u);
        fees.bitcoin = bitcoinBuilt.data.fee;
        AwaitFuture(btc.SendTransaction(bitcoinBuilt.data.transaction));
        bitcoin.Miner().Mine(1);

        // The token send's fee is paid in Ether, and the Ether send comes after it.
        auto& usdt = AccountOf<kalvren::ERC20Account>(*wallet, "USDT");
        auto& eth = AccountOf<kalvren::EthereumAccount>(*wallet, "ETH");
        const struct {
            kalvren::EthereumAccount* account;
            const char* amount;
            int recipient;
        } sends[] = { { &usdt, "1", 3 }, { &eth, "0.25", 4 } };
        for (const auto& send : sends) {
            kalvren::EthereumAccount::SendBuildParams params;
            params.destination = kalvren::test::Ganache::AccountAddress(send.recipient);
            params.amount = send.amount;
            const auto built = send.account == &usdt ? AwaitFuture(usdt.BuildTransactionForSend(params))
                                                     : AwaitFuture(eth.BuildTransactionForSend(params));
            ASSERT_FALSE(built.error) << built.error_message;
            EXPECT_GT(built.transaction_data.fee, 0u);
            const std::string hash = AwaitFuture(send.account->SendTransaction(built.transaction_data.transaction));
            nlohmann::json receipt;
            ASSERT_TRUE(
                SpinUntil([&] { return !(receipt = ethereum.Node().GetTransactionReceipt(hash)).is_null(); }, 20s));
            const uint256_t gas = uint256_t(receipt.at("gasUsed").get<std::string>())
                * uint256_t(receipt.at("effectiveGasPrice").get<std::string>());
            (send.account == &usdt ? fees.tokenSend : fees.etherSend) = gas;
        }
    }

    kalvren::test::BitcoinRegtestStack bitcoin;
    kalvren::test::EthereumTestStack ethereum;
    kalvren::test::TestToken token { ethereum.Node() };
    std::unique_ptr<kalvren::test::FixedConfigurator> configurator;
    std::unique_ptr<Wallet> wallet;
    Informer channel;
    kalvren::models::NotificationsTableModel notifications { &channel, nullptr };
    std::unique_ptr<HistoryPageWidget> page;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(HistoryPageWidgetPeerTest, ScreenshotOfTheWalletsHistoryOnEveryChainShownAndKeptAcrossARestart)
{
    Open(true);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    QTest::mouseClick(page->findChild<QPushButton*>("btnTransactions"), Qt::LeftButton);

    // The first refresh brings each account's payment.
    const std::vector<std::string> paid { "0.5 BTC received", "1 ETH received", "2.5 USDT received" };
    ASSERT_TRUE(SpinUntil([&] { return Rows(*Model()) == paid; }, 60s)) << Model()->rowCount() << " rows";
    EXPECT_EQ(page->findChild<QStackedWidget*>("transactions_log_stacked_widget")->currentIndex(), 1);

    // The sends show what left the wallet, fees included; the token send's gas is Ether that left.
    Fees fees;
    SendFromEveryAccount(fees);
    wallet->OnUpdateAccountsHistory();
    std::vector<std::string> all { Coins(20000000 + fees.bitcoin, "BTC") + " BTC sent",
        Coins(uint256_t("250000000000000000") + fees.etherSend, "ETH") + " ETH sent",
        Coins(fees.tokenSend, "ETH") + " ETH sent", "0.5 BTC received", "1 ETH received", "1 USDT sent",
        "2.5 USDT received" };
    std::sort(all.begin(), all.end());
    ASSERT_TRUE(SpinUntil([&] { return Rows(*Model()) == all; }, 60s)) << Model()->rowCount() << " rows";
    const kalvren::core::api::Balance bitcoinHeld
        = AwaitFuture(AccountOf<kalvren::BitcoinAccount>(*wallet, "BTC").UpdateBalance());
    EXPECT_EQ(kalvren::test::HistoryBalance(Shown(*Model()), "BTC", 8),
        uint256_t(int256_t(bitcoinHeld.confirmed) + bitcoinHeld.unconfirmed));
    const std::string etherAddress = AccountOf<kalvren::EthereumAccount>(*wallet, "ETH").GetAddress();
    EXPECT_EQ(kalvren::test::HistoryBalance(Shown(*Model()), "ETH", 18), ethereum.Node().GetBalance(etherAddress));
    EXPECT_EQ(kalvren::test::HistoryBalance(Shown(*Model()), "USDT", 6), token.BalanceOf(etherAddress));
    for (int row = 1; row < Model()->rowCount(); ++row) {
        const auto above = *Model()->GetElementByIndex(row - 1);
        const auto below = *Model()->GetElementByIndex(row);
        EXPECT_TRUE(above.timestamp == 0 || (below.timestamp != 0 && above.timestamp >= below.timestamp))
            << "unmined first, then newest first";
    }
    kalvren::test::Spin(100ms);
    kalvren::test::ExpectScreenshot(*page, "wallet-history", 0.1);

    // A click copies the amount of the row as the table shows it, the fee included.
    int sentBitcoin = -1;
    for (int row = 0; row < Model()->rowCount(); ++row) {
        if (Model()->GetElementByIndex(row)->amount == "0.2")
            sentBitcoin = row;
    }
    ASSERT_GE(sentBitcoin, 0);
    QTest::mouseClick(Table().viewport(), Qt::LeftButton, Qt::NoModifier,
        Table().visualRect(Model()->index(sentBitcoin, TransactionsHistoryTableModel::AmountColumn)).center());
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(Coins(20000000 + fees.bitcoin, "BTC")));

    // Opened again without any server, the page shows the same history from the database.
    const std::vector<std::string> before = Entries(*Model());
    page.reset();
    wallet.reset();
    Open(false);
    ASSERT_TRUE(SpinUntil([&] { return Model()->rowCount() == 7; }, 20s)) << Model()->rowCount() << " rows";
    EXPECT_EQ(Entries(*Model()), before);
    EXPECT_EQ(Rows(*Model()), all);
    EXPECT_EQ(page->findChild<QStackedWidget*>("transactions_log_stacked_widget")->currentIndex(), 1);
}

} // namespace history_page_widget_peer_test
