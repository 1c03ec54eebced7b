#include "exchange/ExchangeMarketPage.h"

#include "accounts/EthereumAccount.h"
#include "informer/Informer.h"
#include "keys/KeyGenerator.h"
#include "models/OrdersTableModel.h"
#include "orderservice/OrderServiceClient.h"
#include "wallet/Wallet.h"

#include "support/ClientCoreProcess.h"
#include "support/EthereumTestStack.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/GanacheSigner.h"
#include "support/OrderBookTestClient.h"
#include "support/OrderFlow.h"
#include "support/OrderServerProcess.h"
#include "support/ScreenAnswers.h"
#include "support/Screenshot.h"
#include "support/TestToken.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// The markets page of a wallet on a ganache node (its Ether and token accounts) and the
// order-book server program, and a second installation, a client core process, that places
// the orders and answers the page's order confirmations as a maker does.
namespace exchange_market_page_peer_test {

using namespace std::chrono_literals;
using kalvren::models::OrdersTableModel;
using kalvren::orderservice::order::Order;
using kalvren::test::SpinUntil;

const uint256_t kWeiPaid("1000000000000000000");
// Short enough for a quick run, long enough for the wallet's check on a loaded machine.
constexpr std::chrono::milliseconds kAnswerWait = 6s;

// The key generator's entropy, set once for the process.
bool WithEntropy()
{
    static const bool set = kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x5a));
    return set;
}

Order EtherForTokens(const std::string& ether, const std::string& tokens)
{
    Order order;
    order.alpha_asset.name = "ETH";
    order.alpha_asset.nominal_amount = ether;
    order.beta_asset.name = "USDT";
    order.beta_asset.nominal_amount = tokens;
    return order;
}

nlohmann::json Servers(const QString& orderServer, kalvren::test::EthereumTestStack* ethereum)
{
    nlohmann::json servers;
    servers["order-server"]["address"] = orderServer.toStdString();
    if (ethereum) {
        servers["ethereum"]["node"]["address"] = ethereum->Node().Url();
        servers["ethereum"]["block-explorer"] = { { "address", ethereum->Explorer().Url() }, { "api-key", "KEY" } };
    }
    return servers;
}

// The page over a wallet made from `servers`, bound to its own channel, with what the wallet
// and the channel tell the user. One wallet in the process at a time.
class MarketPageOnServer {
public:
    MarketPageOnServer(const nlohmann::json& servers, const char* database)
        : configurator(kalvren::config::Config(nlohmann::json {
            { "common", { { "net-type", "testnet" } } },
            { "testnet", { { "database-name", database }, { "servers", servers } } },
        }))
    {
        kalvren::EthereumAccount::RegisterMetaTypes();
        wallet = std::make_unique<kalvren::Wallet>(&configurator);
        QObject::connect(wallet.get(), &kalvren::Wallet::Notification, &receiver,
            [this](kalvren::core::api::NotificationType, const QString& text) { walletTold.push_back(text); });
        QObject::connect(wallet.get(), &kalvren::Wallet::SwapAbilityChecked, &receiver, [this] { ++checksAnswered; },
            Qt::QueuedConnection);
        // Before the page's: a test may cut the connection as the maker's answer comes in.
        QObject::connect(wallet->GetPeerToPeerProvider()->Signals(),
            &kalvren::core::api::IPeerToPeerProviderSignals::NewPointToPointMessage, &receiver,
            [this](const QString&, const kalvren::peertopeer::protocol::GenericP2pMessage& message) {
                if (disconnectOnConfirm && message.has_order_confirm())
                    Client()->Disconnect();
            });
        page = std::make_unique<ExchangeMarketPage>(wallet.get(), &informer, nullptr, kAnswerWait);
        page->resize(755, 528);
        informer.Init(page.get());
        page->installEventFilter(&informer);
        QObject::connect(&informer, &Informer::newMessage, &receiver,
            [this](const Notification& notification) { pageTold.push_back(notification.text); });
        page->show();
        wallet->OnGuiSetupComplete();
    }
    ~MarketPageOnServer()
    {
        informer.Deinit();
        page.reset();
        wallet.reset();
    }

    kalvren::orderservice::OrderServiceClient* Client() const { return wallet->GetOrderServiceClient(); }
    OrdersTableModel* Orders() const { return page->findChild<OrdersTableModel*>(); }

    // Have `have`, Get `get`, by display name.
    void ChoosePair(const QString& have, const QString& get) const
    {
        auto* left = page->findChild<QComboBox*>("LeftCurrencyComboBox");
        left->setCurrentIndex(left->findText(have));
        auto* right = page->findChild<QComboBox*>("RightCurrencyComboBox");
        right->setCurrentIndex(right->findText(get));
    }

    // The SWAP button of the order's row once the page shows it; null when it does not.
    QPushButton* Button(const std::string& orderId) const
    {
        QPushButton* found = nullptr;
        SpinUntil(
            [&] {
                for (int row = 0; row < Orders()->rowCount(); ++row) {
                    Order order;
                    auto* view = page->findChild<QTableView*>("ActiveOrdersTableView");
                    QWidget* cell = view->indexWidget(Orders()->index(row, OrdersTableModel::ButtonColumn));
                    if (Orders()->GetOrderWithIndex(row, order) && order.id == orderId && cell)
                        found = cell->findChild<QPushButton*>("button");
                }
                return found != nullptr;
            },
            20s);
        return found;
    }

    kalvren::test::FixedConfigurator configurator;
    QObject receiver;
    std::unique_ptr<kalvren::Wallet> wallet;
    Informer informer;
    std::unique_ptr<ExchangeMarketPage> page;
    std::vector<QString> walletTold;
    std::vector<QString> pageTold;
    int checksAnswered = 0;
    bool disconnectOnConfirm = false;
};

// The handshake against a real maker and server; the suite shares them, each row has an order
// of its own.
class ExchangeMarketPagePeerTest : public kalvren::test::ScreenTest {
public:
    static void SetUpTestSuite()
    {
        ScreenTest::SetUpTestSuite();
        ASSERT_TRUE(WithEntropy());
        ethereum = std::make_unique<kalvren::test::EthereumTestStack>();
        token = std::make_unique<kalvren::test::TestToken>(ethereum->Node());
        server = std::make_unique<kalvren::test::OrderServerProcess>();
        makerData = std::make_unique<QTemporaryDir>();
        maker = std::make_unique<kalvren::test::ClientCoreProcess>(server->Url(), makerData->path(), "ETH,USDT");
        ASSERT_TRUE(maker->AwaitReady());
        taker = std::make_unique<MarketPageOnServer>(Servers(server->Url(), ethereum.get()), "market-peer-test.db");
        kalvren::test::GanacheSigner bank(ethereum->Node(), kalvren::test::Ganache::AccountSecret(9));
        bank.Receipt(bank.Call(taker->wallet->GetAccounts()[1]->GetAddress(), "", 21000, dev::u256(kWeiPaid.str())));
        taker->ChoosePair("Ethereum", "Tether USD");
    }
    static void TearDownTestSuite()
    {
        taker.reset();
        maker.reset();
        makerData.reset();
        server.reset();
        token.reset();
        ethereum.reset();
    }

protected:
    static inline std::unique_ptr<kalvren::test::EthereumTestStack> ethereum;
    static inline std::unique_ptr<kalvren::test::TestToken> token;
    static inline std::unique_ptr<kalvren::test::OrderServerProcess> server;
    static inline std::unique_ptr<QTemporaryDir> makerData;
    static inline std::unique_ptr<kalvren::test::ClientCoreProcess> maker;
    static inline std::unique_ptr<MarketPageOnServer> taker;
};

enum class MakerAnswer { Confirms, Refuses, Silent, ConfirmsAsTheConnectionDrops };

// Each state of the own wallet against each answer of the maker. Only both yes hands the order
// to the trading desk, whose accept the maker then hears of; the wallet's own refusal was told
// by its check; a maker's refusal and the wait running out are asked about; an accept while the
// connection is down is told as a warning. Every row ends unlocked.
TEST_F(ExchangeMarketPagePeerTest, TheAcceptHandshakeTable)
{
    const char* const kMakerRefuses = "Maker does not have enough funds to swap at the moment";
    const char* const kTimeout = "Swap check ability timeout exceeded";
    const char* const kOwnRefusal = "Insufficient funds (spend) to complete the operation.";
    const struct {
        const char* name;
        // The taker holds 1 ether: an order of 5 is beyond it.
        const char* ether;
        MakerAnswer answer;
        bool accepted;
        const char* question;
        const char* warning;
        const char* walletWarning;
    } rows[] = {
        { "able, confirmed", "0.01", MakerAnswer::Confirms, true, "", "", "" },
        { "able, refused", "0.01", MakerAnswer::Refuses, false, kMakerRefuses, "", "" },
        { "able, no answer", "0.01", MakerAnswer::Silent, false, kTimeout, "", "" },
        { "able, disconnected", "0.01", MakerAnswer::ConfirmsAsTheConnectionDrops, false, "",
            ExchangeMarketPage::kAcceptNotSentText, "" },
        { "unable, confirmed", "5", MakerAnswer::Confirms, false, "", "", kOwnRefusal },
        { "unable, refused", "5", MakerAnswer::Refuses, false, kMakerRefuses, "", kOwnRefusal },
        { "unable, no answer", "5", MakerAnswer::Silent, false, kTimeout, "", kOwnRefusal },
        { "unable, disconnected", "5", MakerAnswer::ConfirmsAsTheConnectionDrops, false, "", "", kOwnRefusal },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(SpinUntil([&] { return taker->Client()->IsConnected(); }, 20s));
        const bool held = row.answer == MakerAnswer::Silent || row.answer == MakerAnswer::ConfirmsAsTheConnectionDrops;
        maker->Command({ { "command", "funds" }, { "ample", row.answer != MakerAnswer::Refuses } });
        maker->Command({ { "command", "confirms" }, { "answer", held ? "hold" : "check" } });
        const std::string id = kalvren::test::orderflow::Place(*maker, EtherForTokens(row.ether, "20"));
        ASSERT_FALSE(id.empty());
        QPushButton* swap = taker->Button(id);
        ASSERT_TRUE(swap);
        taker->walletTold.clear();
        taker->pageTold.clear();
        const int requests = maker->Count("confirm-request");
        const int accepted = maker->Count("accepted");
        const int answered = maker->Count("confirm-answered");
        const int checks = taker->checksAnswered;
        QString question;
        const kalvren::test::WhenShown answer(kalvren::test::OpenModal, [&question](QWidget& dialog) {
            question = dialog.findChild<QLabel*>("labelMessage")->text();
            QTest::mouseClick(dialog.findChild<QPushButton*>("btnRed"), Qt::LeftButton);
        });

        // Looked at on every turn of the event loop: on a quick link both answers may come, and the
        // question be answered, within one wait of the spin below.
        bool sawChecking = false;
        bool sawLocked = false;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!taker->page->IsCheckingSwapAbility())
                return;
            sawChecking = true;
            sawLocked = sawLocked || taker->informer.IsLocked();
        });
        watch.start();
        QTest::mouseClick(swap, Qt::LeftButton);
        ASSERT_TRUE(SpinUntil([&] { return sawChecking; }, 5s))
            << "connected: " << taker->Client()->IsConnected() << ", the page told: \""
            << (taker->pageTold.empty() ? std::string() : taker->pageTold.front().toStdString()) << '"';
        EXPECT_TRUE(sawLocked);
        ASSERT_TRUE(maker->WaitFor([&] { return maker->Count("confirm-request") > requests; }));
        if (row.answer == MakerAnswer::ConfirmsAsTheConnectionDrops) {
            // The own answer first, then the maker's, as the connection goes.
            ASSERT_TRUE(SpinUntil([&] { return taker->checksAnswered > checks; }, kAnswerWait));
            taker->disconnectOnConfirm = true;
            maker->Command({ { "command", "release-confirms" } });
        }
        ASSERT_TRUE(SpinUntil([&] { return !taker->page->IsCheckingSwapAbility(); }, kAnswerWait + 10s));
        taker->disconnectOnConfirm = false;
        if (row.answer == MakerAnswer::Silent) {
            // A late answer changes nothing.
            maker->Command({ { "command", "release-confirms" } });
            ASSERT_TRUE(maker->WaitFor([&] { return maker->Count("confirm-answered") > answered; }));
        }

        EXPECT_EQ(question.toStdString(), row.question);
        EXPECT_FALSE(taker->informer.IsLocked());
        if (row.accepted) {
            EXPECT_TRUE(maker->WaitFor([&] { return maker->Count("accepted") > accepted; }));
            EXPECT_EQ(maker->Last("accepted").at("order").at("id"), id);
            EXPECT_TRUE(taker->wallet->GetSwapProcessor()->IsAcceptedOrder(id)) << "the desk remembers what it accepts";
        } else {
            // Time enough for an accept to reach the maker, had one gone out.
            EXPECT_FALSE(maker->WaitFor([&] { return maker->Count("accepted") > accepted; }, 2s));
            EXPECT_FALSE(taker->wallet->GetSwapProcessor()->IsAcceptedOrder(id));
        }
        EXPECT_EQ(taker->pageTold.empty() ? "" : taker->pageTold.front().toStdString(), row.warning);
        EXPECT_EQ(std::count(taker->walletTold.begin(), taker->walletTold.end(), row.walletWarning),
            *row.walletWarning ? 1 : 0);
    }
}

// The book goes with the connection, a moment after it: a click in that moment asks nobody and
// says why at once, instead of waiting for an answer that cannot come.
TEST_F(ExchangeMarketPagePeerTest, AClickAsTheConnectionGoesWarnsAtOnce)
{
    ASSERT_TRUE(SpinUntil([&] { return taker->Client()->IsConnected(); }, 20s));
    maker->Command({ { "command", "confirms" }, { "answer", "check" } });
    const std::string id = kalvren::test::orderflow::Place(*maker, EtherForTokens("0.01", "20"));
    QPushButton* swap = taker->Button(id);
    ASSERT_TRUE(swap);
    taker->pageTold.clear();
    const int requests = maker->Count("confirm-request");

    taker->Client()->Stop();
    QTest::mouseClick(swap, Qt::LeftButton);
    EXPECT_TRUE(SpinUntil([&] { return !taker->pageTold.empty(); }, 5s));
    EXPECT_EQ(taker->pageTold, std::vector<QString> { ExchangeMarketPage::kAcceptNotSentText });
    EXPECT_FALSE(taker->page->IsCheckingSwapAbility());
    EXPECT_FALSE(taker->informer.IsLocked());
    taker->Client()->Start();
    ASSERT_TRUE(SpinUntil([&] { return taker->Client()->IsConnected(); }, 20s));
    EXPECT_EQ(maker->Count("confirm-request"), requests);
}

// The page with the server's book, as another user filled it.
class MarketBookScreenshotTest : public kalvren::test::ScreenTest {
protected:
    static void SetUpTestSuite()
    {
        ScreenTest::SetUpTestSuite();
        ASSERT_TRUE(WithEntropy());
    }

    kalvren::test::OrderServerProcess server;
    QTemporaryDir makerData;
    kalvren::test::ClientCoreProcess maker { server.Url(), makerData.path(), "BTC,ETH" };
    MarketPageOnServer taker { Servers(server.Url(), nullptr), "market-book-test.db" };
};

TEST_F(MarketBookScreenshotTest, ScreenshotOfTheServersBook)
{
    ASSERT_TRUE(maker.AwaitReady());
    const struct {
        const char* bitcoin;
        const char* ether;
    } offers[] = { { "0.5", "8" }, { "0.125", "2.1" }, { "1", "15.75" }, { "0.01", "0.2" }, { "2.5", "41" } };
    std::vector<std::string> ids;
    for (const auto& offer : offers) {
        Order order = kalvren::test::MakeBookOrder(offer.bitcoin, offer.ether);
        ids.push_back(kalvren::test::orderflow::Place(maker, order));
        ASSERT_FALSE(ids.back().empty());
    }
    // Another pair's order, which this pair does not show.
    ASSERT_FALSE(kalvren::test::orderflow::Place(maker, EtherForTokens("1", "2000")).empty());
    ASSERT_TRUE(SpinUntil([&] { return taker.Orders()->rowCount() == 5; }, 20s));
    for (const std::string& id : ids)
        ASSERT_TRUE(taker.Button(id)) << id;
    EXPECT_EQ(taker.page->findChild<QLabel*>("SwapInProgressLabel")->text(), "Swaps in progress:");
    kalvren::test::ExpectScreenshot(*taker.page, "book", 0.05);

    // Turned round, the pair shows none of them.
    QTest::mousePress(taker.page->findChild<QWidget*>("ArrowIcon"), Qt::LeftButton);
    EXPECT_EQ(taker.Orders()->rowCount(), 0);
    kalvren::test::ExpectScreenshot(*taker.page, "book-turned-round", 0.05);
}

} // namespace exchange_market_page_peer_test
