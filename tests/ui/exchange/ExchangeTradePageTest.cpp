/*
 * Drives the trade page through its widgets and through signals emitted by hand, with no order
 * server or chain behind it. Balances, fees, swaps and prices are fed in by emitting the signals
 * of accounts, swap processor and quotes manager, and the result is read from labels, fields and
 * lists. The wallet is shared by the suite, so what a test puts into it can reach the next one;
 * page, window, informer and quotes manager are made anew for each test. Queued updates need the
 * event loop, which is why checks wait with SpinUntil or follow a short Spin.
 */
#include "exchange/ExchangeTradePage.h"

#include "exchange/SwapWidget.h"
#include "exchange/SwapsTableView.h"

#include "accounts/Account.h"
#include "cache/GlobalCache.h"
#include "informer/Informer.h"
#include "keys/KeyGenerator.h"
#include "models/OrdersTableModel.h"
#include "models/SwapsTableModel.h"
#include "orderservice/OrderServiceClient.h"
#include "orderservice/ProtocolFrame.h"
#include "orderservice/ProtocolMethods.h"
#include "send/SendCoinsDialog.h"
#include "support/EventLoop.h"
#include "support/ScreenAnswers.h"
#include "support/Screenshot.h"
#include "support/TestQuotesServer.h"
#include "ui/exchange/ServerlessWallet.h"
#include "ui/models/ModelContract.h"
#include "ui/models/OrdersTableReading.h"
#include "wallet/QuotesManager.h"
#include "walletscreens/CurWalletWidget.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <memory>

namespace exchange_trade_page_test {

using namespace std::chrono_literals;
using kalvren::core::api::CurrencyUnit;
using kalvren::test::SpinUntil;

// Market data in which only the price varies: it is both the last price and the sole entry of the
// price history, while capitalisation and volume are fixed.
MarketInfo Market(double lastPrice)
{
    MarketInfo info;
    info.market_cap = 1e9;
    info.volume = 1e6;
    info.last_price = lastPrice;
    info.prices = { lastPrice };
    return info;
}

// The page over one wallet with the standard accounts BTC, ETH and USDT and no servers, with a
// quotes manager whose service is a local one that answers nothing useful unless scripted, and
// a notification channel bound to a window around the page.
class ExchangeTradePageTest : public kalvren::test::ScreenTest {
public:
    static void SetUpTestSuite()
    {
        // This static method hides the base's, so the call is what runs the set-up of ScreenTest.
        ScreenTest::SetUpTestSuite();
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x5a)));
        serverless = std::make_unique<kalvren::test::ServerlessWallet>("trade-page-test.db");
        // Borrowed from serverless, which owns the wallet. It is therefore set to null in
        // TearDownTestSuite before the owner is released.
        wallet = &serverless->wallet;
    }
    static void TearDownTestSuite()
    {
        wallet = nullptr;
        serverless.reset();
    }

protected:
    // Points the manager at the local server and hands it that server's own certificate as one to
    // accept.
    static QuotesServices LocalQuotes(const kalvren::test::TestQuotesServer& server)
    {
        QuotesServices services;
        services.primary = server.Url();
        services.trustedCertificates = { server.Certificate() };
        return services;
    }

    // Builds the page as a child of the window and then watches its models: the orders model and
    // the two swaps models, all of which must exist once the constructor returns. The informer is
    // bound to the window afterwards, and the texts of its messages are gathered in toasts for the
    // tests to compare.
    void SetUp() override
    {
        page = std::make_unique<ExchangeTradePage>(wallet, &quotes, &informer, &window);
        contract = std::make_unique<kalvren::test::ModelContract>(std::initializer_list<QAbstractItemModel*> {
            page->findChild<kalvren::models::OrdersTableModel*>(),
            page->findChildren<kalvren::models::SwapsTableModel*>()[0],
            page->findChildren<kalvren::models::SwapsTableModel*>()[1] });
        window.resize(900, 650);
        page->resize(900, 650);
        informer.Init(&window);
        window.installEventFilter(&informer);
        QObject::connect(&informer, &Informer::newMessage, &window,
            [this](const Notification& notification) { toasts << notification.text; });
    }
    // The failures are taken before the contract is released, and the contract goes before the
    // page whose models it watches. Releasing the page here also takes it out of the window's
    // children, so the window does not delete it a second time.
    void TearDown() override
    {
        informer.Deinit();
        const QStringList failures = contract->TakeFailures();
        // The count of failures that mention an invalid topLeft or bottomRight must equal the
        // count of all failures. Those are tolerated, and one of another kind makes the two
        // numbers differ and fails the test.
        EXPECT_EQ(failures.filter(QRegularExpression("(topLeft|bottomRight)\\.isValid")).size(), failures.size())
            << failures.join("\n").toStdString();
        contract.reset();
        page.reset();
    }

    template <typename T = QWidget> T* Find(const char* name) const { return page->findChild<T*>(name); }
    QLineEdit* Spend() const { return Find<QLineEdit>("SpendCount"); }
    QLineEdit* Get() const { return Find<QLineEdit>("GetCount"); }
    QComboBox* Combo(const char* name) const { return Find<QComboBox>(name); }
    QString Text(const char* label) const { return Find<QLabel>(label)->text(); }
    // Spend currency first, then get currency, as in BTC/ETH.
    QString Codes() const { return page->GetTradePair().first.code + "/" + page->GetTradePair().second.code; }
    static QStringList Names(const QComboBox* combo)
    {
        QStringList names;
        for (int row = 0; row < combo->count(); ++row)
            names << combo->itemText(row);
        return names;
    }
    // Account 0 is Bitcoin, 1 is Ether and 2 is Tether USD. The core accounts are indexed the same
    // way in the tests, and so are the rows of the left currency box.
    static const CurrencyUnit& Unit(int account) { return wallet->GetAccounts()[account]->GetCurrencyUnit(); }
    // Types as the user does, then lets the queued text changes run.
    static void Type(QLineEdit* field, const QString& text)
    {
        QTest::keyClicks(field, text);
        kalvren::test::Spin(30ms);
    }
    // Emits the manager's own signal, so the page sees a finished quote without a request. The
    // short spin lets the amounts be recomputed before the caller reads them.
    void Announce(int account, double lastPrice)
    {
        emit quotes.QuotesRequestComplete(Market(lastPrice), Unit(account));
        kalvren::test::Spin(30ms);
    }
    // The text of the next question, answered with its red button.
    std::unique_ptr<kalvren::test::WhenShown> AnswerQuestion(QString& message)
    {
        // The dialog is answered only while the returned object lives, so the caller has to keep
        // it and to make it before the step that opens the dialog. The message is written through
        // a reference and must outlive the object.
        return std::make_unique<kalvren::test::WhenShown>(kalvren::test::OpenModal, [&message](QWidget& dialog) {
            message = dialog.findChild<QLabel*>("labelMessage")->text();
            QTest::mouseClick(dialog.findChild<QPushButton*>("btnRed"), Qt::LeftButton);
        });
    }

    static inline std::unique_ptr<kalvren::test::ServerlessWallet> serverless;
    static inline kalvren::Wallet* wallet = nullptr;
    // Members are made in this order and destroyed in reverse. The server comes before the manager
    // that reads its address and certificate, and window and informer come before the page that is
    // given pointers to them.
    kalvren::test::TestQuotesServer quotesServer;
    QuotesManager quotes { LocalQuotes(quotesServer) };
    QWidget window;
    Informer informer;
    QStringList toasts;
    std::unique_ptr<ExchangeTradePage> page;
    std::unique_ptr<kalvren::test::ModelContract> contract;
};

TEST_F(ExchangeTradePageTest, OpensOnBitcoinForEtherWithEmptyLists)
{
    EXPECT_EQ(Codes(), "BTC/ETH");
    EXPECT_EQ(Names(Combo("LeftCurrencySwitchComboBox")), QStringList({ "Bitcoin", "Ethereum", "Tether USD" }));
    // The get side leaves out the currency being spent, so its rows shift with the pair: row 0 is
    // Ethereum while Bitcoin is spent, and Bitcoin while Ethereum or Tether USD is.
    EXPECT_EQ(Names(Combo("RightCurrencySwitchComboBox")), QStringList({ "Ethereum", "Tether USD" }));
    for (const char* stack : { "swaps_in_progress", "active_orders", "recent_swaps" }) {
        const QString name = QString(stack);
        EXPECT_EQ(Find<QStackedWidget>(qPrintable(name + "_stacked_widget"))->currentWidget()->objectName(),
            name + "_empty_page");
    }
    EXPECT_EQ(Text("SwapInProgressLabel"), "Swaps in progress:");
    EXPECT_EQ(Text("rateLabel"), "0.0");
    EXPECT_EQ(Text("balanceLabel"), "...") << "no balance has come: it is not known";
    EXPECT_TRUE(Text("SwapNetworkFeeLabel").isEmpty());
}

// A swap that leaves the swaps in progress, as each does when it ends, gives way to that list's
// empty page and shows in the recent swaps.
TEST_F(ExchangeTradePageTest, AnEndedSwapLeavesTheEmptyPageInProgressAndShowsAmongTheRecentOnes)
{
    const auto shownPage = [&](const char* stack) {
        return Find<QStackedWidget>(qPrintable(QString(stack) + "_stacked_widget"))->currentWidget()->objectName();
    };
    kalvren::peertopeer::Swap swap;
    swap.id = "ending";
    swap.role = kalvren::peertopeer::Swap::Role::Maker;
    // The swap names this wallet as its maker, matching the role set above.
    swap.maker.id = wallet->GetSwapProcessor()->OwnIdentity();
    swap.state = kalvren::peertopeer::Swap::State::Funding;
    // Emitting the processor's signal stands in for a running swap; no peer and no chain take
    // part.
    emit wallet->GetSwapProcessor()->SwapUpdated(swap);
    ASSERT_TRUE(SpinUntil([&] { return shownPage("swaps_in_progress") == "swaps_in_progress_page"; }, 5s));

    swap.state = kalvren::peertopeer::Swap::State::Finished;
    emit wallet->GetSwapProcessor()->SwapUpdated(swap);
    ASSERT_TRUE(SpinUntil([&] { return shownPage("recent_swaps") == "recent_swaps_page"; }, 5s));
    // Checked without a wait of its own: by the time the recent list shows the swap, the other
    // list must already have given it up.
    EXPECT_EQ(shownPage("swaps_in_progress"), "swaps_in_progress_empty_page");
}

// The page with swaps in progress and open orders of its own: each list's values sit under
// their column titles, every value whole within its column.
TEST_F(ExchangeTradePageTest, ScreenshotOfTheListsValuesUnderTheirHeaders)
{
    auto* client = wallet->GetOrderServiceClient();
    const std::string me = client->NetworkIdentity().id;
    const std::vector<kalvren::orderservice::order::Order> ownOrders {
        kalvren::test::MakeOrder("own-1", me, "ETH", "12.5", "BTC", "0.87654321"),
        kalvren::test::MakeOrder("own-2", me, "ETH", "1234.123456789012345678", "BTC", "0.05"),
    };
    // The orders enter as the text of a server notification, so the client parses them as it would
    // a real update. They carry the client's own network id as their owner.
    client->OnNewTextMessage(kalvren::orderservice::WriteNotification(
        kalvren::orderservice::method::kUpdate, nlohmann::json { { "new_orders", ownOrders } }));
    // Each entry gives the id, the amount given, the amount got and the state. What is given
    // becomes the beta asset and what is got the alpha asset, so swap-1 gives 0.015 BTC for 0.5
    // ETH.
    for (const auto& [id, give, get, state] : std::vector<std::tuple<const char*, const char*, const char*,
             kalvren::peertopeer::Swap::State>> { { "swap-1", "0.015", "0.5", kalvren::peertopeer::Swap::State::Funding },
             { "swap-2", "0.87654321", "12.345678901234567891", kalvren::peertopeer::Swap::State::ReadyForRedeem } }) {
        kalvren::peertopeer::Swap swap;
        swap.id = id;
        swap.role = kalvren::peertopeer::Swap::Role::Maker;
        swap.maker.id = wallet->GetSwapProcessor()->OwnIdentity();
        swap.alpha_asset.name = "ETH";
        swap.alpha_asset.nominal_amount = get;
        swap.beta_asset.name = "BTC";
        swap.beta_asset.nominal_amount = give;
        swap.state = state;
        emit wallet->GetSwapProcessor()->SwapUpdated(swap);
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* orders = Find<QTableView>("ActiveOrdersTableView");
    ASSERT_TRUE(SpinUntil([&] { return orders->model()->rowCount() == 2; }, 5s));
    ASSERT_TRUE(SpinUntil([&] { return page->findChildren<kalvren::widgets::SwapWidget*>().size() == 2; }, 5s));
    // The rows exist by now, but their layout may still be pending; the picture and the positions
    // below need it settled.
    kalvren::test::Spin(100ms);
    kalvren::test::ExpectScreenshot(*page, "lists", 0.05);

    const QHeaderView* header = orders->horizontalHeader();
    const QFontMetrics metrics(orders->font());
    // The last column is left out of these checks.
    for (int column = 0; column + 1 < orders->model()->columnCount(); ++column) {
        const QString title = orders->model()->headerData(column, Qt::Horizontal).toString();
        EXPECT_LE(header->fontMetrics().horizontalAdvance(title), header->sectionSize(column)) << title.toStdString();
        for (int row = 0; row < orders->model()->rowCount(); ++row) {
            const QModelIndex cell = orders->model()->index(row, column);
            const QRect rect = orders->visualRect(cell);
            EXPECT_EQ(rect.left(), header->sectionViewportPosition(column)) << title.toStdString();
            // The model may give a cell a font of its own. The text is measured in that font, or
            // in the table's when there is none, as a width taken in the wrong font would prove
            // nothing.
            const QFont font = cell.data(Qt::FontRole).canConvert<QFont>() ? cell.data(Qt::FontRole).value<QFont>()
                                                                           : orders->font();
            EXPECT_LE(QFontMetrics(font).horizontalAdvance(cell.data().toString()), rect.width())
                << title.toStdString() << ": " << cell.data().toString().toStdString();
        }
    }
    // The swaps' list has its column titles, and its cells start under them.
    auto* swaps = page->findChildren<kalvren::views::SwapsTableView*>()[0];
    const auto titles = swaps->findChildren<QLabel*>("SwapsHeaderLabel");
    // An assertion, not an expectation, because the loops below use this size to index the cells
    // of each row.
    ASSERT_EQ(titles.size(), 5);
    EXPECT_EQ(titles[0]->text(), "Spend:");
    for (const auto* row : page->findChildren<kalvren::widgets::SwapWidget*>()) {
        const auto cells = row->findChildren<QLabel*>("ColumnLabel");
        for (int column = 0; column < titles.size(); ++column) {
            // Titles and cells have different parents, so their own x values cannot be compared.
            // Both origins are mapped into the swaps view first.
            EXPECT_EQ(cells[column]->mapTo(swaps, QPoint()).x(), titles[column]->mapTo(swaps, QPoint()).x())
                << titles[column]->text().toStdString();
            EXPECT_LE(QFontMetrics(cells[column]->font()).horizontalAdvance(cells[column]->text()),
                cells[column]->contentsRect().width())
                << cells[column]->text().toStdString();
        }
    }
    // The suite's wallet is left as it was found: no order, no swap in progress.
    for (const char* id : { "swap-1", "swap-2" }) {
        // Orders and swaps sit in the shared wallet and would outlast this page. The same ids are
        // sent again as Finished, which takes them out of the swaps in progress, and a
        // notification then deletes both orders.
        kalvren::peertopeer::Swap swap;
        swap.id = id;
        swap.role = kalvren::peertopeer::Swap::Role::Maker;
        swap.maker.id = wallet->GetSwapProcessor()->OwnIdentity();
        swap.state = kalvren::peertopeer::Swap::State::Finished;
        emit wallet->GetSwapProcessor()->SwapUpdated(swap);
    }
    client->OnNewTextMessage(kalvren::orderservice::WriteNotification(kalvren::orderservice::method::kUpdate,
        nlohmann::json { { "deleted_orders", std::vector<std::string> { "own-1", "own-2" } } }));
    EXPECT_TRUE(SpinUntil([&] { return orders->model()->rowCount() == 0; }, 5s));
}


// Whatever the user picks, the get side offers every other currency and keeps its choice
// unless the spend side took it; each pair takes the digits of its currencies.
TEST_F(ExchangeTradePageTest, PairChangesKeepTheGetSideAndTheAmountDigits)
{
    // The typed texts run past the limits on purpose, and keys that do not fit are dropped while
    // later ones still go in. With Bitcoin, 123456789.123456789 loses its ninth whole digit and
    // its ninth decimal and leaves 12345678.12345678. Ether keeps 18 decimals and Tether USD 6.
    const struct {
        const char* name;
        int spendRow;
        const char* pair;
        const char* typed;
        const char* spendShown;
    } steps[] = {
        { "Ethereum takes the get side's Ethereum: Bitcoin instead", 1, "ETH/BTC", "123456789012.1234567890123456789",
            "123456789012.123456789012345678" },
        { "Tether USD keeps the get side's Bitcoin", 2, "USDT/BTC", "1234.12345678", "1234.123456" },
        { "Bitcoin takes the get side's Bitcoin", 0, "BTC/ETH", "123456789.123456789", "12345678.12345678" },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Puts an amount in the field so that the check for emptiness after the pair change has
        // something to prove.
        Type(Spend(), "1");
        Combo("LeftCurrencySwitchComboBox")->setCurrentIndex(step.spendRow);
        EXPECT_EQ(Codes(), step.pair);
        EXPECT_TRUE(Spend()->text().isEmpty()) << "a pair change empties the amounts";
        Type(Spend(), step.typed);
        EXPECT_EQ(Spend()->text(), step.spendShown);
        Spend()->clear();
    }

    Combo("LeftCurrencySwitchComboBox")->setCurrentIndex(2);
    // With Tether USD spent, the get list starts with Bitcoin, so row 0 makes the pair USDT/BTC.
    Combo("RightCurrencySwitchComboBox")->setCurrentIndex(0);
    ASSERT_EQ(Codes(), "USDT/BTC");
    QWidget* arrow = Find("ArrowIco");
    // The press alone turns the pair around; no release is sent.
    QTest::mousePress(arrow, Qt::LeftButton);
    EXPECT_EQ(Codes(), "BTC/USDT");
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(arrow, &enter);
    EXPECT_EQ(kalvren::test::OverrideCursorShape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(arrow, &leave);
    // The override cursor belongs to the whole application, so it is also cleared here to keep it
    // from reaching later tests.
    EXPECT_EQ(kalvren::test::ClearOverrideCursors(), 1) << "the override never stacks";
}

TEST_F(ExchangeTradePageTest, RefusedAmountsAreMarkedAndNothingIsChecked)
{
    const struct {
        const char* spend;
        const char* get;
        const char* warning;
        const char* marked;
    } cases[] = {
        { "", "1", "Incorrect spend value entered", "SpendCount" },
        { "0", "1", "Incorrect spend value entered", "SpendCount" },
        { "0.0", "1", "Incorrect spend value entered", "SpendCount" },
        { "-1", "1", "Incorrect spend value entered", "SpendCount" },
        { "0.5", "", "Incorrect get value entered", "GetCount" },
        { "0.5", "0", "Incorrect get value entered", "GetCount" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.spend) + " for " + c.get);
        toasts.clear();
        // setText is not held back by a validator as typed keys are, so texts such as -1 can be
        // put in the field whatever it accepts from the keyboard.
        Spend()->setText(c.spend);
        Get()->setText(c.get);
        QTest::mouseClick(Find<QPushButton>("btnPlaceOrder"), Qt::LeftButton);
        ASSERT_TRUE(SpinUntil([&] { return !toasts.isEmpty(); }, 5s));
        EXPECT_EQ(toasts, QStringList { c.warning });
        // The amounts are refused before the wallet is asked, so the screen is not left locked.
        EXPECT_FALSE(informer.IsLocked());
        QLineEdit* marked = Find<QLineEdit>(c.marked);
        EXPECT_TRUE(marked->styleSheet().contains("#68232b"));
        // Taking the focus again takes the mark away.
        QFocusEvent focus(QEvent::FocusIn);
        // The window is not shown in this test and gets no real focus, so the event is delivered
        // by hand. sendEvent returns after it has been handled, and the style can be read at once.
        QApplication::sendEvent(marked, &focus);
        EXPECT_FALSE(marked->styleSheet().contains("#68232b"));
    }
}

// The wallet holds nothing: its check refuses the order, the page says so and unlocks.
TEST_F(ExchangeTradePageTest, AnOrderTheWalletCannotPayIsNotPlaced)
{
    int answers = 0;
    // The window is the context object, so the connection ends with this test's fixture although
    // the wallet lives on.
    QObject::connect(wallet, &kalvren::Wallet::SwapAbilityChecked, &window, [&answers] { ++answers; });
    QString message;
    // Must be ready before the click, since the refusal opens a modal dialog that would otherwise
    // wait for an answer.
    const auto question = AnswerQuestion(message);
    Type(Spend(), "0.5");
    Type(Get(), "10");
    QTest::mouseClick(Find<QPushButton>("btnPlaceOrder"), Qt::LeftButton);
    // The lock is taken within the click and holds while the check runs. It is released again by
    // the time the question has been answered.
    EXPECT_TRUE(informer.IsLocked());
    ASSERT_TRUE(SpinUntil([&] { return question->Answered(); }, 30s));
    EXPECT_EQ(message, "Insufficient funds to swap");
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(informer.IsLocked());
}

// A check that outlasts its wait ends the step; its late answer changes nothing.
TEST_F(ExchangeTradePageTest, ALateAnswerAfterTheCheckTimedOutIsIgnored)
{
    int answers = 0;
    QObject::connect(wallet, &kalvren::Wallet::SwapAbilityChecked, &window, [&answers] { ++answers; });
    QString message;
    auto question = AnswerQuestion(message);
    Type(Spend(), "0.5");
    Type(Get(), "10");
    QTest::mouseClick(Find<QPushButton>("btnPlaceOrder"), Qt::LeftButton);
    // The wait ends before the wallet can answer.
    ASSERT_TRUE(QMetaObject::invokeMethod(Find<QTimer>("swap_ability_timer"), "timeout"));
    ASSERT_TRUE(question->Answered());
    EXPECT_EQ(message, "Swap check ability timeout exceeded");
    EXPECT_FALSE(informer.IsLocked());

    QString later;
    // A second watcher replaces the used one. It is there to catch a dialog opened by the late
    // answer, and the test passes when it has caught none.
    question = AnswerQuestion(later);
    ASSERT_TRUE(SpinUntil([&] { return answers == 1; }, 30s));
    // The counter shows that the wallet has answered; the extra time lets the page react to it, if
    // it were going to.
    kalvren::test::Spin(100ms);
    EXPECT_FALSE(question->Answered()) << later.toStdString();
    EXPECT_FALSE(informer.IsLocked());
}

TEST_F(ExchangeTradePageTest, BalanceAndFeesOfThePair)
{
    const auto* btc = wallet->GetCoreAccounts()[0];
    const auto* eth = wallet->GetCoreAccounts()[1];
    kalvren::core::api::Balance balance;
    balance.confirmed = 150000000;
    balance.unconfirmed = -50000000;
    emit btc->BalanceUpdated(balance);
    // Confirmed and unconfirmed amounts are added: 150000000 - 50000000 = 100000000 units, which
    // is 1 BTC at 8 decimals.
    ASSERT_TRUE(SpinUntil([&] { return Text("balanceLabel") == "1 BTC"; }, 5s));
    // Not the spend account: nothing changes.
    emit eth->BalanceUpdated(balance);
    kalvren::test::Spin(30ms);
    EXPECT_EQ(Text("balanceLabel"), "1 BTC");

    const auto fee = [](const kalvren::core::api::Account* owner, uint256_t deploy, uint256_t fund, uint256_t redeem) {
        kalvren::core::FeeInfo record;
        record.SetCurrencyUnit(owner->GetCurrencyUnit());
        record.SetDeployFee(deploy);
        record.SetFundFee(fund);
        record.SetRedeemFee(redeem);
        emit owner->NetworkFeeUpdated(record);
    };
    fee(btc, 0, 12345, 6789);
    kalvren::test::Spin(30ms);
    EXPECT_TRUE(Text("SwapNetworkFeeLabel").isEmpty()) << "both records of the pair are needed";
    fee(eth, 0, uint256_t("2000000000000000"), uint256_t("1234567890123"));
    ASSERT_TRUE(SpinUntil([&] { return !Text("SwapNetworkFeeLabel").isEmpty(); }, 5s));
    // The spend side shows its fund fee: 12345 units are 0.00012345 BTC. The get side shows its
    // redeem fee, 1234567890123 units at 18 decimals, cut to 8 places in the label and whole in
    // the tooltip. Bitcoin's redeem fee and Ether's fund fee appear in neither label.
    EXPECT_EQ(Text("SwapNetworkFeeLabel"), "0.00012345 BTC");
    EXPECT_EQ(Text("ToNetworkFeeLabel"), "0.00000123 ETH");
    EXPECT_EQ(Find<QLabel>("ToNetworkFeeLabel")->toolTip(), "0.000001234567890123 ETH");
}

// A balance with more digits than a screen shows: the side bar's card and the trade page (6
// places, the trade page with its code) and the send dialog (8 places) all cut it down the same
// way, and none shows more than is held. Before any balance has come each says it does not know it; so does the trade page for a
// new spend currency until that account answers.
TEST_F(ExchangeTradePageTest, EveryScreenCutsABalanceDownAndShowsAnUnknownOneAsUnknown)
{
    // The values are picked so that rounding would show. 87331870 units are 0.8733187 BTC, which
    // cuts to 0.873318 where rounding gives 0.873319, and 99999999 units would round up to a full
    // 1. The Ether and Tether rows hold everything as unconfirmed, so that part must count as
    // well.
    const struct {
        int account;
        const char* cacheKey;
        uint256_t confirmed;
        int256_t unconfirmed;
        const char* card;
        const char* eightPlaces;
    } cases[] = {
        { 0, "Account::BTC::Balance", 87331870, 0, "0.873318", "0.8733187" },
        { 0, "Account::BTC::Balance", 99999999, 0, "0.999999", "0.99999999" },
        { 0, "Account::BTC::Balance", 150000000, -1, "1.499999", "1.49999999" },
        { 1, "Account::ETH::Balance", 0, int256_t("8748755698000000000"), "8.748755", "8.74875569" },
        { 1, "Account::ETH::Balance", 0, int256_t("999999999999999999"), "0.999999", "0.99999999" },
        { 2, "Account::ETH::ERC20::Balance", 0, 1049999999, "1049.999999", "1049.999999" },
    };
    std::vector<std::unique_ptr<CurWalletWidget>> cards;
    for (auto* account : wallet->GetAccounts()) {
        cards.push_back(std::make_unique<CurWalletWidget>(
            account, account->GetCurrencyUnit(), &quotes, &informer, wallet->GetBackground(), nullptr));
        EXPECT_EQ(cards.back()->findChild<QLabel*>("labelBalance")->text(), "...");
    }
    // The cache is not part of the fixture and may hold balances from earlier tests. Empty values
    // make the dialog below start with none.
    for (const char* key : { "Account::BTC::Balance", "Account::ETH::Balance", "Account::ETH::ERC20::Balance" })
        kalvren::core::cache::GlobalCache::SetValueImpl(QVariant(), key);
    {
        kalvren::widgets::SendCoinsDialog unknown(wallet->GetAccounts()[0], &quotes, &informer, wallet->GetBackground(), nullptr);
        QLabel* available = unknown.findChild<QLabel*>("amount_available_label");
        EXPECT_TRUE(SpinUntil([&] { return !available->text().isEmpty(); }, 10s));
        EXPECT_EQ(available->text(), "... BTC");
    }
    EXPECT_EQ(Text("balanceLabel"), "...");

    for (const auto& c : cases) {
        auto* account = wallet->GetCoreAccounts()[static_cast<std::size_t>(c.account)];
        const std::string label = account->GetCurrencyUnit().code.toStdString() + " " + c.eightPlaces;
        const kalvren::core::api::Balance balance { c.confirmed, c.unconfirmed };
        // Both parts are converted before they are added, because the confirmed one is unsigned
        // and the other may be negative, as in 150000000 and -1. Dividing by the scale gives whole
        // coins, the unit of the texts shown.
        const float100_t held = (float100_t(c.confirmed) + float100_t(c.unconfirmed))
            / float100_t(account->GetCurrencyUnit().scale);
        const int spendRow = Combo("LeftCurrencySwitchComboBox")->currentIndex();
        Combo("LeftCurrencySwitchComboBox")->setCurrentIndex(c.account);
        // Only a change of the spend currency makes the balance unknown again. Rows that stay on
        // the same account still show the balance of the row before.
        if (spendRow != c.account) {
            EXPECT_EQ(Text("balanceLabel"), "...") << label << ": another currency's balance is not known yet";
        }
        // The page and the card hear the signal below. The send dialog is made after it and misses
        // it, so the balance is put into the cache too.
        kalvren::core::cache::GlobalCache::SetValueImpl(QVariant::fromValue(balance), c.cacheKey);
        emit account->BalanceUpdated(balance);

        // The trade page shows the balance as the side bar does, with its code.
        const QString traded = QString(c.card) + " " + account->GetCurrencyUnit().code;
        EXPECT_TRUE(SpinUntil([&] { return Text("balanceLabel") == traded; }, 5s))
            << label << ": the trade page shows " << Text("balanceLabel").toStdString();
        const QString card = cards[static_cast<std::size_t>(c.account)]->findChild<QLabel*>("labelBalance")->text();
        EXPECT_EQ(card, c.card) << label;
        kalvren::widgets::SendCoinsDialog dialog(wallet->GetAccounts()[static_cast<std::size_t>(c.account)], &quotes, &informer, wallet->GetBackground(), nullptr);
        QLabel* available = dialog.findChild<QLabel*>("amount_available_label");
        const QString sendText = QString(c.eightPlaces) + " " + account->GetCurrencyUnit().code;
        EXPECT_TRUE(SpinUntil([&] { return available->text() == sendText; }, 10s))
            << label << ": the send dialog shows " << available->text().toStdString();
        // The currency code is split off at the space, leaving a number to compare with the exact
        // balance. A text rounded up would exceed it.
        for (const QString& shown : { Text("balanceLabel").section(' ', 0, 0), card, available->text().section(' ', 0, 0) })
            EXPECT_LE(float100_t(shown.toStdString()), held) << label << ": " << shown.toStdString();
    }
}

// The get amount follows the spend amount at the last valid prices of the wallet's currencies.
TEST_F(ExchangeTradePageTest, TheGetAmountFollowsTheSpendAmountAtMarketPrices)
{
    // Before any market data for the pair, typing changes neither field nor the rate.
    Type(Spend(), "0.5");
    EXPECT_TRUE(Get()->text().isEmpty());

    Announce(0, 30000);
    Announce(1, 2000);
    // 0.5 BTC at 30000 is worth 15000, which buys 7.5 ETH at 2000. The spend amount was typed
    // before either price came, so it is the announcement that fills the field.
    EXPECT_EQ(Get()->text(), "7.5") << "new prices recompute the amount typed before";
    EXPECT_EQ(Text("rateLabel"), "1 ETH = 0.066667 BTC");

    // Invalid data, and data of a currency the wallet has no account of, change nothing.
    MarketInfo noPrice = Market(4000);
    // The last price of -1 marks the data as invalid. If 4000 were taken from either message, the
    // get amount would fall to 3.75.
    noPrice.last_price = -1;
    emit quotes.QuotesRequestComplete(noPrice, Unit(1));
    emit quotes.QuotesRequestComplete(Market(4000), CurrencyUnit());
    kalvren::test::Spin(30ms);
    EXPECT_EQ(Get()->text(), "7.5");

    // A get price of 0 prices nothing: the field keeps what it shows.
    Announce(1, 0);
    EXPECT_EQ(Get()->text(), "7.5");
    Spend()->clear();
    kalvren::test::Spin(30ms);
    // A fresh amount is typed while the get price is 0: the division is not made, and the field
    // stays empty. The next valid price fills it with 2 * 30000 / 2000 = 30.
    Type(Spend(), "2");
    EXPECT_EQ(Get()->text(), "");
    EXPECT_FALSE(Get()->text().contains("inf") || Get()->text().contains("nan"));
    Announce(1, 2000);
    EXPECT_EQ(Get()->text(), "30");

    // Typing in the get field ends the automatic amount.
    Type(Get(), "5");
    // The key is added after the 30 already in the field, hence 305.
    EXPECT_EQ(Get()->text(), "305");
    // At this price the automatic amount would be 60, so the unchanged 305 shows that a typed
    // amount is kept.
    Announce(1, 1000);
    EXPECT_EQ(Get()->text(), "305");
    // The rate follows the two amounts in the fields and not the market prices: 2 / 305 is
    // 0.006557, while the prices alone would give 0.033333.
    EXPECT_EQ(Text("rateLabel"), "1 ETH = 0.006557 BTC");

    // Ether for Tether USD: six places at most.
    Combo("RightCurrencySwitchComboBox")->setCurrentIndex(1);
    Combo("LeftCurrencySwitchComboBox")->setCurrentIndex(1);
    ASSERT_EQ(Codes(), "ETH/USDT");
    Announce(1, 2000);
    Announce(2, 1);
    Type(Spend(), "1.2345678");
    // 1.2345678 * 2000 / 1 = 2469.1356. The get amount is automatic again after the pair change,
    // although it was typed by hand before.
    EXPECT_EQ(Get()->text(), "2469.1356");

    // Clearing the spend amount clears the get amount.
    QTest::keyClick(Spend(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Spend(), Qt::Key_Backspace);
    kalvren::test::Spin(30ms);
    EXPECT_TRUE(Get()->text().isEmpty());
}

TEST_F(ExchangeTradePageTest, CachedQuotesFillTheTableAtOnce)
{
    // The page from SetUp is dropped so that the one made below meets a cache already filled.
    page.reset();
    contract.reset();
    quotesServer.Script({ kalvren::test::TestQuotesServer::Valid({ 29000, 30000 }, 1e9, 1e6),
        kalvren::test::TestQuotesServer::Valid({ 1900, 2000 }, 1e8, 1e5) });
    int announced = 0;
    QObject::connect(&quotes, &QuotesManager::QuotesRequestComplete, &window, [&announced] { ++announced; });
    // The requests go one after the other, each waiting for its announcement, so that the first
    // scripted answer lands on Bitcoin and the second on Ether.
    quotes.update(Unit(0));
    ASSERT_TRUE(SpinUntil([&] { return announced == 1; }, 10s));
    quotes.update(Unit(1));
    ASSERT_TRUE(SpinUntil([&] { return announced == 2; }, 10s));

    // Every later request is answered with no data: the table holds what the cache had.
    page = std::make_unique<ExchangeTradePage>(wallet, &quotes, &informer, &window);
    // The old contract watched the models of the dropped page. The new one watches just the orders
    // model of the new page, and TearDown reads its failures as usual.
    contract = std::make_unique<kalvren::test::ModelContract>(page->findChild<kalvren::models::OrdersTableModel*>());
    QTest::keyClicks(Spend(), "0.5");
    ASSERT_TRUE(SpinUntil([&] { return !Get()->text().isEmpty(); }, 5s));
    // Comes from the last entries of the scripted price lists: 0.5 * 30000 / 2000.
    EXPECT_EQ(Get()->text(), "7.5");
    // Two announcements came from the requests above and three more are due, one for each currency
    // of the wallet. The amount is then checked again, as the answers without data must not wipe
    // the cached prices.
    ASSERT_TRUE(SpinUntil([&] { return announced >= 5; }, 10s)) << "the page asks for every currency";
    kalvren::test::Spin(50ms);
    EXPECT_EQ(Get()->text(), "7.5");
}

TEST_F(ExchangeTradePageTest, ScreenshotOfAnOrderBeingTyped)
{
    const auto* btc = wallet->GetCoreAccounts()[0];
    kalvren::core::api::Balance balance;
    balance.confirmed = 123456789;
    emit btc->BalanceUpdated(balance);
    kalvren::core::FeeInfo btcFee;
    btcFee.SetCurrencyUnit(btc->GetCurrencyUnit());
    // Only the fees that the labels show are set: the fund fee on the spend side and the redeem
    // fee on the get side.
    btcFee.SetFundFee(12345);
    emit btc->NetworkFeeUpdated(btcFee);
    kalvren::core::FeeInfo ethFee;
    ethFee.SetCurrencyUnit(Unit(1));
    ethFee.SetRedeemFee(uint256_t("1234567890123"));
    emit wallet->GetCoreAccounts()[1]->NetworkFeeUpdated(ethFee);
    Announce(0, 30000);
    Announce(1, 2000);
    // Both prices are in place before the typing, so the get field fills by itself with 0.25 *
    // 30000 / 2000 = 3.75.
    Type(Spend(), "0.25");
    ASSERT_TRUE(SpinUntil([&] { return !Text("ToNetworkFeeLabel").isEmpty() && Text("balanceLabel") != "0.0"; }, 5s));
    // The page is a child of the window, so it becomes visible and gets painted through it.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    kalvren::test::ExpectScreenshot(*page, "typed", 0.05);
}

} // namespace exchange_trade_page_test
