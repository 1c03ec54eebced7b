/*
 * Drives the markets page without any real order-book server: orders, fees and swap updates are
 * fed in by calling the order client's message handler or emitting the wallet objects' own
 * signals. What the page makes of them is read back from its labels, combo boxes, models and
 * screenshots. The main fixture makes a new page for each test over one wallet shared by the
 * suite, so a test that adds orders or swaps has to take them out again. Two smaller fixtures
 * build a wallet of their own, one for a server that cannot be reached and one for no configured
 * server. Updates that may arrive through the event loop are awaited with SpinUntil before they
 * are checked.
 */
#include "exchange/ExchangeMarketPage.h"

#include "accounts/Account.h"
#include "exchange/SwapWidget.h"
#include "exchange/SwapsTableView.h"
#include "informer/Informer.h"
#include "keys/KeyGenerator.h"
#include "models/OrdersTableModel.h"
#include "models/SwapsTableModel.h"
#include "orderservice/OrderServiceClient.h"
#include "orderservice/ProtocolFrame.h"
#include "orderservice/ProtocolMethods.h"
#include "support/EventLoop.h"
#include "support/LoopbackPorts.h"
#include "support/Screenshot.h"
#include "ui/models/ModelContract.h"
#include "ui/models/OrdersTableReading.h"
#include "ui/exchange/ServerlessWallet.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QRegularExpression>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QStackedWidget>
#include <QTest>

#include <memory>

namespace exchange_market_page_test {

using namespace std::chrono_literals;
using kalvren::test::SpinUntil;

// One wallet with the standard accounts BTC, ETH and USDT, without servers, for the suite.
class ExchangeMarketPageTest : public kalvren::test::ScreenTest {
public:
    // Must run before any fixture object is made: the page member takes the wallet pointer in its
    // initializer. The entropy is set before the wallet is created.
    static void SetUpTestSuite()
    {
        ScreenTest::SetUpTestSuite();
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x4e)));
        serverless = std::make_unique<kalvren::test::ServerlessWallet>("market-page-test.db");
        wallet = &serverless->wallet;
    }
    // The pointer refers to the wallet inside serverless, so it is cleared first and the owner
    // released after it.
    static void TearDownTestSuite()
    {
        wallet = nullptr;
        serverless.reset();
    }

protected:
    static QStringList Names(const QComboBox* combo)
    {
        QStringList names;
        for (int row = 0; row < combo->count(); ++row)
            names << combo->itemText(row);
        return names;
    }
    QComboBox* Combo(const char* name) const { return page.findChild<QComboBox*>(name); }
    QString Text(const char* label) const { return page.findChild<QLabel*>(label)->text(); }
    // The Have currency comes first, so "BTC/ETH" means giving Bitcoin and getting Ether.
    QString Codes() const { return page.GetTradePair().first.code + "/" + page.GetTradePair().second.code; }
    // Emits the account's own fee signal, which stands in for an answer from the network. The
    // account number is the wallet's order: 0 for BTC, 1 for ETH, 2 for USDT. Amounts are in the
    // smallest unit of the chain that is paid, so 12345 for Bitcoin is 0.00012345 BTC, and a
    // token's fees are given in wei.
    void EmitFee(int account, uint256_t deploy, uint256_t fund, uint256_t redeem) const
    {
        const kalvren::core::api::Account* owner = wallet->GetCoreAccounts()[account];
        kalvren::core::FeeInfo fee;
        fee.SetCurrencyUnit(owner->GetCurrencyUnit());
        fee.SetDeployFee(deploy);
        fee.SetFundFee(fund);
        fee.SetRedeemFee(redeem);
        emit owner->NetworkFeeUpdated(fee);
    }

    static inline std::unique_ptr<kalvren::test::ServerlessWallet> serverless;
    static inline kalvren::Wallet* wallet = nullptr;
    // The order of these members matters: the page holds a pointer to the informer, and the
    // contract looks up its models inside the page. They are built in this order and destroyed in
    // reverse, so each one outlives what depends on it.
    Informer informer;
    ExchangeMarketPage page { wallet, &informer };
    // Every model the page shows keeps the model contract through whatever the test does, but
    // for the refresh of an empty table that the page relies on.
    kalvren::test::ModelContract contract { page.findChild<kalvren::models::OrdersTableModel*>(),
        page.findChild<kalvren::models::SwapsTableModel*>() };
    // Passes when every failure is about an invalid topLeft or bottomRight index, which is what
    // refreshing an empty table gives. The count of matching failures must equal the count of all:
    // three failures of which two match give 2 against 3 and fail, while no failures give 0
    // against 0.
    void TearDown() override
    {
        const QStringList failures = contract.TakeFailures();
        EXPECT_EQ(failures.filter(QRegularExpression("(topLeft|bottomRight)\\.isValid")).size(), failures.size())
            << failures.join("\n").toStdString();
    }
};

TEST_F(ExchangeMarketPageTest, OpensOnBitcoinForEtherWithEmptyLists)
{
    EXPECT_EQ(Codes(), "BTC/ETH");
    EXPECT_EQ(Names(Combo("LeftCurrencyComboBox")), QStringList({ "Bitcoin", "Ethereum", "Tether USD" }));
    EXPECT_EQ(Names(Combo("RightCurrencyComboBox")), QStringList({ "Ethereum", "Tether USD" }));
    EXPECT_EQ(page.findChild<QStackedWidget*>("active_orders_stacked_widget")->currentWidget()->objectName(),
        "active_orders_empty_page");
    EXPECT_EQ(page.findChild<QStackedWidget*>("swaps_in_progress_stacked_widget")->currentWidget()->objectName(),
        "swaps_in_progress_empty_page");
    EXPECT_TRUE(Text("SwapNetworkFeeLabel").isEmpty());
}

// Whatever the user picks on the Have side, the Get side offers every other currency and
// keeps its choice unless the Have side took it.
TEST_F(ExchangeMarketPageTest, GetSideNeverOffersTheHaveCurrency)
{
    // The steps build on each other, starting from BTC/ETH. Choosing USDT leaves ETH on the Get
    // side. Choosing ETH then takes that currency away, so the Get side falls to BTC, the first
    // one left. Choosing BTC takes it again and the Get side returns to ETH.
    const struct {
        int haveRow;
        const char* pair;
    } steps[] = { { 2, "USDT/ETH" }, { 1, "ETH/BTC" }, { 0, "BTC/ETH" } };
    for (const auto& step : steps) {
        Combo("LeftCurrencyComboBox")->setCurrentIndex(step.haveRow);
        EXPECT_EQ(Codes(), step.pair);
        EXPECT_FALSE(Names(Combo("RightCurrencyComboBox")).contains(Combo("LeftCurrencyComboBox")->currentText()));
        // Three accounts less the one on the Have side.
        EXPECT_EQ(Combo("RightCurrencyComboBox")->count(), 2);
    }
}

TEST_F(ExchangeMarketPageTest, ArrowTurnsThePairRoundAndPointsWithOneOverride)
{
    QWidget* arrow = page.findChild<QWidget*>("ArrowIcon");
    // The book is filtered once a press, by the pair turned round, not by the pair half-way.
    QSignalSpy filtered(page.findChild<kalvren::models::OrdersTableModel*>(), &QAbstractItemModel::dataChanged);
    // The press alone turns the pair round; no release is sent.
    QTest::mousePress(arrow, Qt::LeftButton);
    EXPECT_EQ(Codes(), "ETH/BTC");
    EXPECT_EQ(Combo("RightCurrencyComboBox")->currentText(), "Bitcoin");
    EXPECT_EQ(filtered.count(), 1);
    QTest::mousePress(arrow, Qt::LeftButton);
    EXPECT_EQ(Codes(), "BTC/ETH");
    EXPECT_EQ(filtered.count(), 2);

    // Entering and leaving several times shows whether overrides pile up. Leaving sets the arrow
    // shape on the existing override instead of removing it, so one override remains after the
    // loop.
    for (int pass = 0; pass < 3; ++pass) {
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(arrow, &enter);
        ASSERT_TRUE(QApplication::overrideCursor());
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(arrow, &leave);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::ArrowCursor);
    }
    // QApplication keeps overrides on a stack and this removes one. If each pass had pushed
    // another, a cursor would still be set at the next check.
    QApplication::restoreOverrideCursor();
    EXPECT_FALSE(QApplication::overrideCursor()) << "the override never stacks";
}

TEST_F(ExchangeMarketPageTest, FeeLabelsFollowThePairAndTheLatestFees)
{
    // The Have side pays to fund and the Get side to redeem, so the first label shows Bitcoin's
    // 12345 and the second Ether's 1234567890123 wei. That is 0.000001234567890123 ETH, cut to
    // eight decimals as 0.00000123. Bitcoin's redeem fee and Ether's fund fee do not appear.
    EmitFee(0, 0, 12345, 6789);
    EmitFee(1, 0, uint256_t("2000000000000000"), uint256_t("1234567890123"));
    ASSERT_TRUE(SpinUntil([&] { return !Text("SwapNetworkFeeLabel").isEmpty(); }, 5s));
    EXPECT_EQ(Text("SwapNetworkFeeLabel"), "0.00012345 BTC");
    EXPECT_EQ(Text("ToNetworkFeeLabel"), "0.00000123 ETH");

    // A token for its own chain: nothing is known of the token's fees yet.
    Combo("LeftCurrencyComboBox")->setCurrentIndex(2);
    EXPECT_TRUE(Text("SwapNetworkFeeLabel").isEmpty());
    // Both sides now pay in Ether, so one label carries the sum: the token's deploy fee 0.003 and
    // fund fee 0.001, plus the redeem fee of about 0.00000123 that Ether reported earlier, give
    // 0.00400123 ETH. The token's own redeem fee of 0.0005 is left out, as the token is not on the
    // Get side, and the second label stays empty.
    EmitFee(2, uint256_t("3000000000000000"), uint256_t("1000000000000000"), uint256_t("500000000000000"));
    ASSERT_TRUE(SpinUntil([&] { return !Text("SwapNetworkFeeLabel").isEmpty(); }, 5s));
    EXPECT_EQ(Text("SwapNetworkFeeLabel"), "0.00400123 ETH");
    EXPECT_TRUE(Text("ToNetworkFeeLabel").isEmpty());
}

// A long book: every row is listed at its height, but only the rows in sight (and a screen's
// height around them) have their button widgets; scrolling down brings the others theirs.
TEST_F(ExchangeMarketPageTest, OnlyTheRowsInSightHaveButtons)
{
    std::vector<kalvren::orderservice::order::Order> book;
    // The number added to 100 always has three digits, so the Bitcoin amounts run evenly from
    // 0.100 to 0.399 while the Ether amounts run from 1 to 300. Each order has an id of its own.
    for (int n = 0; n < 300; ++n) {
        book.push_back(kalvren::test::MakeOrder("long-" + std::to_string(n), "{5d0e8a51-7c3b-4f0e-9a12-3b4c5d6e7f80}",
            "BTC", "0." + std::to_string(100 + n), "ETH", std::to_string(1 + n)));
    }
    // Hands the client the text of an update notification directly, so the book goes through the
    // client's message handling without a connection.
    wallet->GetOrderServiceClient()->OnNewTextMessage(kalvren::orderservice::WriteNotification(
        kalvren::orderservice::method::kUpdate, nlohmann::json { { "new_orders", book } }));
    auto* view = page.findChild<QTableView*>("ActiveOrdersTableView");
    // QTableView::indexWidget gives null for a cell that has no widget, which is how the test
    // tells a bare row from one with a button.
    const auto button = [&](int row) {
        return view->indexWidget(view->model()->index(row, kalvren::models::OrdersTableModel::ButtonColumn));
    };
    // A fixed size bounds how many rows are in sight, so that the last of the 300 is far outside
    // the part that gets widgets.
    page.resize(755, 528);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ASSERT_TRUE(SpinUntil([&] { return view->model()->rowCount() == 300 && button(0); }, 5s));
    // The table is made tall enough for all its rows and does not scroll by itself; the scroll
    // area around it does. That is why the test moves the scroll area's bar and not the table's.
    EXPECT_GE(view->minimumHeight(), 300 * view->rowHeight(0));
    EXPECT_FALSE(button(299));

    QScrollBar* scroll = page.findChild<QScrollArea*>("scrollArea")->verticalScrollBar();
    // The range grows only when the layout has taken in the tall table. Setting the value sooner
    // would clamp it to the old, shorter range and the last row would not come into sight.
    ASSERT_TRUE(SpinUntil([&] { return scroll->maximum() > 250 * view->rowHeight(0); }, 5s)) << scroll->maximum();
    scroll->setValue(scroll->maximum());
    EXPECT_TRUE(SpinUntil([&] { return button(299) != nullptr; }, 5s));
    EXPECT_EQ(button(299)->findChild<QPushButton*>("button")->text(), "SWAP");

    // The wallet and its order client are shared by the suite, so the long book is deleted again
    // by the ids found in the page's model. Otherwise later tests would start with these orders.
    wallet->GetOrderServiceClient()->OnNewTextMessage(kalvren::orderservice::WriteNotification(
        kalvren::orderservice::method::kUpdate, nlohmann::json { { "deleted_orders", kalvren::test::Ids(*page.findChild<kalvren::models::OrdersTableModel*>()) } }));
    EXPECT_TRUE(SpinUntil([&] { return view->model()->rowCount() == 0; }, 5s));
}

TEST_F(ExchangeMarketPageTest, ScreenshotWithoutOrders)
{
    // Fees are sent so that the picture has both labels filled. The wait is on the second label,
    // which depends on the Ether fee sent last.
    EmitFee(0, 0, 12345, 6789);
    EmitFee(1, 0, uint256_t("2000000000000000"), uint256_t("1234567890123"));
    ASSERT_TRUE(SpinUntil([&] { return !Text("ToNetworkFeeLabel").isEmpty(); }, 5s));
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    kalvren::test::ExpectScreenshot(page, "empty", 0.05);
}

// A wallet whose order-book server, a closed loopback port, cannot be reached.
class ExchangeMarketPageOutageTest : public kalvren::test::ScreenTest {
protected:
    static void SetUpTestSuite()
    {
        ScreenTest::SetUpTestSuite();
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x4e)));
    }

    // Members are initialized in the order they are declared: the port goes into the
    // configuration, the configuration into the wallet, and the wallet into the page. Moving one
    // above what it uses would read an object not yet made.
    const std::uint16_t port_ = kalvren::test::FreeLoopbackPorts(1).front();
    kalvren::test::FixedConfigurator configurator_ { kalvren::config::Config(nlohmann::json {
        { "common", { { "net-type", "testnet" } } },
        { "testnet",
            { { "database-name", "market-page-outage-test.db" },
                { "servers",
                    { { "order-server",
                        { { "address", QStringLiteral("wss://127.0.0.1:%1").arg(port_).toStdString() } } } } } } },
    }) };
    kalvren::Wallet wallet_ { &configurator_ };
    Informer informer_;
    ExchangeMarketPage page_ { &wallet_, &informer_ };
};

// While the order-book server cannot be reached the empty book says so: no orders shown is not
// a market without orders.
TEST_F(ExchangeMarketPageOutageTest, AnOrderBookOutOfReachIsNotAnEmptyBookScreenshot)
{
    auto* empty = page_.findChild<QLabel*>("active_orders_empty_label");
    // Being out of reach is known only after the client has tried to connect, so this wait is
    // longer than the others. The assertion stops the test if the outage is never reported, since
    // the text checked below would then prove nothing.
    ASSERT_TRUE(SpinUntil([&] { return wallet_.OrderBookUnreachable(); }, 30s)) << "the order-book server was reached";
    // The outage uses the same stacked page as a book without orders; only the label's text tells
    // the two apart.
    EXPECT_EQ(page_.findChild<QStackedWidget*>("active_orders_stacked_widget")->currentWidget()->objectName(),
        "active_orders_empty_page");
    EXPECT_EQ(empty->text(), "The order-book server cannot be reached");
    page_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
    kalvren::test::ExpectScreenshot(page_, "order-book-unreachable", 0.05);
}

// The built-in configuration's stand-in for an order book not known yet: nothing is tried, and
// the empty book says that no server is configured rather than that one cannot be reached.
class ExchangeMarketPageNoServerTest : public kalvren::test::ScreenTest {
protected:
    static void SetUpTestSuite()
    {
        ScreenTest::SetUpTestSuite();
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x4f)));
    }

    // The address is present and well formed, yet the wallet must treat it as no server at all,
    // which the test checks through OrderBookConfigured().
    kalvren::test::FixedConfigurator configurator_ { kalvren::config::Config(nlohmann::json {
        { "common", { { "net-type", "testnet" } } },
        { "testnet",
            { { "database-name", "market-page-no-server-test.db" },
                { "servers", { { "order-server", { { "address", "wss://orders-testnet.kalvren.example:1500" } } } } } } },
    }) };
    kalvren::Wallet wallet_ { &configurator_ };
    Informer informer_;
    ExchangeMarketPage page_ { &wallet_, &informer_ };
};

TEST_F(ExchangeMarketPageNoServerTest, NoOrderBookConfiguredIsNotAnOutageScreenshot)
{
    // Checked without waiting, because the answer comes from the configuration and not from a
    // connection attempt.
    EXPECT_FALSE(wallet_.OrderBookConfigured());
    page_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
    EXPECT_EQ(page_.findChild<QStackedWidget*>("active_orders_stacked_widget")->currentWidget()->objectName(),
        "active_orders_empty_page");
    EXPECT_EQ(page_.findChild<QLabel*>("active_orders_empty_label")->text(), "No order-book server configured");
    // Checked after the window has been exposed, so the event loop has had a turn in which an
    // attempt could have begun or failed. Neither an outage nor a connection may be reported.
    EXPECT_FALSE(wallet_.OrderBookUnreachable());
    EXPECT_FALSE(wallet_.GetOrderServiceClient()->IsConnected());
    kalvren::test::ExpectScreenshot(page_, "no-order-book-server", 0.05);
}

// Another user's order and a swap in progress: the swap list starts where the order list does,
// in from the page's edge, under its column titles.
TEST_F(ExchangeMarketPageTest, ScreenshotWithAnOrderAndASwapInProgress)
{
    // The order is in Bitcoin against Ether, the pair the page opens on, so it is listed without
    // touching the combo boxes.
    const std::vector<kalvren::orderservice::order::Order> book { kalvren::test::MakeOrder(
        "theirs", "{5d0e8a51-7c3b-4f0e-9a12-3b4c5d6e7f80}", "BTC", "0.01", "ETH", "0.1") };
    wallet->GetOrderServiceClient()->OnNewTextMessage(kalvren::orderservice::WriteNotification(
        kalvren::orderservice::method::kUpdate, nlohmann::json { { "new_orders", book } }));
    kalvren::peertopeer::Swap swap;
    swap.id = "running";
    swap.role = kalvren::peertopeer::Swap::Role::Taker;
    swap.maker.id = "{5d0e8a51-7c3b-4f0e-9a12-3b4c5d6e7f80}";
    swap.alpha_asset.name = "ETH";
    swap.alpha_asset.nominal_amount = "0.1";
    swap.beta_asset.name = "BTC";
    swap.beta_asset.nominal_amount = "0.01";
    swap.state = kalvren::peertopeer::Swap::State::FundSucceed;
    // Emitting the processor's signal is enough to make the page show a swap; no trade is run. The
    // state FundSucceed counts as in progress, whereas Finished, sent at the end, takes it off the
    // list.
    emit wallet->GetSwapProcessor()->SwapUpdated(swap);
    page.resize(755, 528);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto* orders = page.findChild<QTableView*>("ActiveOrdersTableView");
    // The order and the swap reach the page by separate routes, so each is awaited on its own
    // before positions are compared.
    ASSERT_TRUE(SpinUntil([&] { return orders->model()->rowCount() == 1; }, 5s));
    ASSERT_TRUE(SpinUntil([&] { return page.findChildren<kalvren::widgets::SwapWidget*>().size() == 1; }, 5s));
    auto* swaps = page.findChild<kalvren::views::SwapsTableView*>();
    ASSERT_TRUE(SpinUntil([&] { return swaps->isVisible(); }, 5s));
    kalvren::test::Spin(100ms);
    // Both origins are mapped to the page's coordinates, because the two views sit in different
    // parents and their own x values could not be compared. Only the left edges have to agree.
    EXPECT_EQ(swaps->mapTo(&page, QPoint()).x(), orders->mapTo(&page, QPoint()).x());
    EXPECT_EQ(swaps->findChildren<QLabel*>("SwapsHeaderLabel")[0]->text(), "Spend:");
    kalvren::test::ExpectScreenshot(page, "order-and-swap", 0.05);
    // The suite's wallet is left as it was found: no order, no swap in progress.
    swap.state = kalvren::peertopeer::Swap::State::Finished;
    // The same id with a new state updates the swap already shown instead of adding a second one.
    emit wallet->GetSwapProcessor()->SwapUpdated(swap);
    wallet->GetOrderServiceClient()->OnNewTextMessage(kalvren::orderservice::WriteNotification(
        kalvren::orderservice::method::kUpdate, nlohmann::json { { "deleted_orders", std::vector<std::string> { "theirs" } } }));
    EXPECT_TRUE(SpinUntil([&] { return orders->model()->rowCount() == 0; }, 5s));
}

} // namespace exchange_market_page_test
