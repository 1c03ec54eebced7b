#include "ui/mainwindow/MainWindowFixture.h"

#include "exchange/ExchangePageWidget.h"
#include "exchange/ExchangeTradePage.h"
#include "exchange/QuickSwapPageWidget.h"
#include "exchange/SwapsTableView.h"
#include "historypage/HistoryPageWidget.h"
#include "informer/LockScreen.h"
#include "informer/NotificationWidget.h"
#include "models/NotificationsTableModel.h"
#include "models/TransactionsHistoryTableModel.h"
#include "settings/KeyLineWidget.h"
#include "settings/SettingsPageWidget.h"
#include "ui/models/OrdersTableReading.h"
#include "wallet/WalletAccount.h"
#include "walletscreens/CurWalletWidget.h"
#include "walletscreens/SideBar.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QIcon>
#include <QLineEdit>
#include <QLabel>
#include <QPointer>
#include <QTableView>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace main_window_test {

using namespace std::chrono_literals;
using kalvren::core::api::NotificationType;
using kalvren::orderservice::order::Order;
using kalvren::peertopeer::Swap;
using kalvren::test::SpinUntil;

using MainWindowTest = kalvren::test::MainWindowFixture;
using kalvren::test::Asked;
using kalvren::test::kPeerIdentity;
using kalvren::test::kOrdersLine;
using kalvren::test::kSwapsLine;
using kalvren::test::kQuestion;

TEST_F(MainWindowTest, OpensOnTheExchangePageWithTheOtherPagesBehindTheirButtons)
{
    MainWindow& window = Start("main-window-opens.db");
    EXPECT_EQ(m_setupComplete->count(), 1);
    // It shows at the size it keeps: nothing made after it shows widens it.
    for (int turn = 0; turn < 5; ++turn)
        kalvren::test::TurnEventLoop();
    EXPECT_EQ(window.size(), m_sizeAtShow);
    EXPECT_EQ(window.GetActivePage(), MainWindow::Exchange);
    EXPECT_TRUE(Button("btnExchange")->isChecked());
    EXPECT_TRUE(Button("btnQuickSwap")->isHidden());
    EXPECT_TRUE(Button("btnOtc")->isHidden());
    EXPECT_GE(window.minimumWidth(), 1000);
    EXPECT_GE(window.minimumHeight(), 500);
    // Only the exchange page, with its markets page, is made before the window shows.
    const auto* stack = window.findChild<QStackedWidget*>("pageStack");
    ASSERT_EQ(stack->count(), 1);
    EXPECT_TRUE(qobject_cast<ExchangePageWidget*>(stack->widget(0)));
    EXPECT_EQ(Page(), stack->widget(0));
    EXPECT_EQ(window.findChild<HistoryPageWidget*>(), nullptr);
    EXPECT_EQ(window.findChild<SettingsPageWidget*>(), nullptr);
    EXPECT_EQ(window.findChild<ExchangeTradePage*>(), nullptr);
    EXPECT_TRUE(window.findChild<SideBar*>()->isVisible());
    // Each other page is made at its first showing, and the window keeps its size.
    for (const char* button : { "btnHistory", "btnSettings", "btnQuickSwap", "btnExchange", "btnTrade" }) {
        SCOPED_TRACE(button);
        QTest::mouseClick(window.findChild<QPushButton*>(button), Qt::LeftButton);
        for (int turn = 0; turn < 5; ++turn)
            kalvren::test::TurnEventLoop();
        EXPECT_EQ(window.size(), m_sizeAtShow);
    }
    ASSERT_EQ(stack->count(), 4);
    EXPECT_NE(window.findChild<ExchangeTradePage*>(), nullptr);
    // No page is cut off at the side, at the window's smallest size too.
    window.resize(window.minimumSize());
    kalvren::test::TurnEventLoop();
    for (int index = 0; index < stack->count(); ++index)
        EXPECT_GE(stack->width(), stack->widget(index)->minimumSizeHint().width()) << index;

    // The side bar keeps its width when the window grows to a large screen; the page takes the
    // room, and no label of any page is cut.
    const int sideBarWidth = window.findChild<SideBar*>()->width();
    for (const QSize size : { window.minimumSize(), QSize(2560, 1440) }) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window.resize(size);
        kalvren::test::TurnEventLoop();
        EXPECT_EQ(window.findChild<SideBar*>()->width(), sideBarWidth);
        for (const char* button : { "btnHistory", "btnSettings", "btnExchange" }) {
            Button(button)->click();
            kalvren::test::TurnEventLoop();
            for (const QLabel* label : window.findChildren<QLabel*>()) {
                if (!label->isVisible() || label->wordWrap() || label->text().isEmpty() || !label->pixmap(Qt::ReturnByValue).isNull())
                    continue;
                const int needed = label->fontMetrics().horizontalAdvance(label->text());
                EXPECT_LE(needed, label->contentsRect().width())
                    << button << " " << label->objectName().toStdString() << " \"" << label->text().toStdString() << "\"";
            }
        }
    }

    // Each page button shows its icon in white at rest and in yellow once checked.
    for (const char* name : { "btnExchange", "btnHistory", "btnSettings" }) {
        SCOPED_TRACE(name);
        const QIcon icon = Button(name)->icon();
        const QImage normal = icon.pixmap(22, QIcon::Normal, QIcon::Off).toImage();
        const QImage checked = icon.pixmap(22, QIcon::Normal, QIcon::On).toImage();
        ASSERT_FALSE(normal.isNull());
        EXPECT_GT(kalvren::test::NonBackgroundShare(normal), 0.1);
        EXPECT_NE(normal, checked);
    }
    // The application icon comes in several sizes.
    const QIcon application(":/res/icons/travoske.ico");
    EXPECT_GE(application.availableSizes().size(), 4);
    EXPECT_EQ(application.pixmap(32).toImage().pixelColor(16, 3), QColor("#efad0d"));
}

TEST_F(MainWindowTest, APageButtonActsOnlyWhenItsPageIsNotShown)
{
    MainWindow& window = Start("main-window-pages.db");
    const auto page = [&window](const char* type) -> QWidget* {
        const QList<QWidget*> made = window.findChildren<QWidget*>(QString::fromLatin1(type));
        return made.size() == 1 ? made.front() : nullptr;
    };

    const struct {
        const char* button;
        MainWindow::ActivePageType active;
        // The page shown, by object name: the only one of its kind, made at its first showing.
        const char* page;
    } steps[] = {
        { "btnHistory", MainWindow::History, "HistoryPageWidget" },
        { "btnSettings", MainWindow::Settings, "SettingsPageWidget" },
        { "btnOtc", MainWindow::Otc, "SettingsPageWidget" },
        { "btnQuickSwap", MainWindow::QuickSwap, "QuickSwapPageWidget" },
        { "btnExchange", MainWindow::Exchange, "ExchangePageWidget" },
        { "btnHistory", MainWindow::History, "HistoryPageWidget" },
    };
    std::map<std::string, QPointer<QWidget>> firstMade;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.button);
        // Two of the buttons are hidden: they act as the program would have them act.
        Button(step.button)->click();
        EXPECT_EQ(window.GetActivePage(), step.active);
        ASSERT_NE(page(step.page), nullptr);
        EXPECT_EQ(Page(), page(step.page));
        firstMade.emplace(step.page, page(step.page));
        EXPECT_EQ(firstMade[step.page].data(), page(step.page)) << "a page is made once";
    }
    auto* settings = window.findChild<SettingsPageWidget*>();

    // The address list is made again each time the settings page is entered, and only then.
    const auto rows = [settings] {
        std::vector<QPointer<KeyLineWidget>> rows;
        for (KeyLineWidget* row : settings->findChildren<KeyLineWidget*>())
            rows.emplace_back(row);
        return rows;
    };
    const auto gone = [](const std::vector<QPointer<KeyLineWidget>>& rows) {
        return std::count_if(rows.begin(), rows.end(), [](const QPointer<KeyLineWidget>& row) { return row.isNull(); });
    };
    QTest::mouseClick(Button("btnSettings"), Qt::LeftButton);
    const auto entered = rows();
    ASSERT_EQ(entered.size(), 3u);
    QTest::mouseClick(Button("btnSettings"), Qt::LeftButton);
    EXPECT_EQ(gone(entered), 0) << "a click on the active page's button does nothing";
    EXPECT_TRUE(Button("btnSettings")->isChecked());
    QTest::mouseClick(Button("btnHistory"), Qt::LeftButton);
    QTest::mouseClick(Button("btnSettings"), Qt::LeftButton);
    EXPECT_EQ(gone(entered), 3);
    EXPECT_EQ(rows().size(), 3u);
}

// The history page is made at its first showing; its notifications log is the window's, kept from
// the start: the notices posted before the page was made are in it, and the page shows them.
TEST_F(MainWindowTest, TheHistoryPageMadeLateListsTheNoticesPostedBeforeIt)
{
    MainWindow& window = Start("main-window-late-history.db");
    ASSERT_EQ(window.findChild<HistoryPageWidget*>(), nullptr);
    for (const char* text : { "posted first", "posted second" })
        emit m_informer.newMessage(Notification(NotificationType::Success, QString(text)));
    const auto* notifications = window.findChild<kalvren::models::NotificationsTableModel*>();
    ASSERT_TRUE(SpinUntil([&] { return notifications->rowCount() == 2; }, 5s)) << "logged with no page to show them";
    m_informer.CloseToasts();
    Button("btnHistory")->click();
    kalvren::test::TurnEventLoop();
    const auto* log = window.findChild<QTableView*>("NotificationsTableView");
    ASSERT_TRUE(log);
    EXPECT_TRUE(log->isVisible()) << "the log, not its empty page";
    QStringList shown;
    for (int row = 0; row < log->model()->rowCount(); ++row)
        shown << log->model()->index(row, kalvren::models::NotificationsTableModel::MessageColumn).data().toString();
    EXPECT_EQ(shown, QStringList({ "posted first", "posted second" }));

    // One posted now joins them, and the log's table follows.
    emit m_informer.newMessage(Notification(NotificationType::Success, QStringLiteral("posted third")));
    EXPECT_TRUE(SpinUntil([&] { return log->model()->rowCount() == 3; }, 5s));
}

TEST_F(MainWindowTest, ClosingWithNothingActiveClosesAtOnceAndLeavesTheProcessorStopped)
{
    for (const bool running : { false, true }) {
        SCOPED_TRACE(running);
        Start(running ? "main-window-idle-running.db" : "main-window-idle.db");
        // Someone else's open order and an own order in a swap affect nothing of ours.
        Order swapping = kalvren::test::MakeOrder("mine-swapping", Own(), "BTC", "0.1", "ETH", "2");
        swapping.is_accepted = true;
        swapping.is_swapping = true;
        Announce({ kalvren::test::MakeOrder("other", kPeerIdentity, "BTC", "0.1", "ETH", "2"), swapping });
        if (running)
            Processor().Start();

        EXPECT_FALSE(CloseAnswering(false)) << "no question";
        EXPECT_FALSE(m_window->isVisible());
        EXPECT_FALSE(Processor().IsStarted());
        EXPECT_EQ(m_closing->count(), 0);
    }
}

// The lines of the warning follow what is active: own open orders first, then unfinished swaps.
TEST_F(MainWindowTest, TheWarningNamesOwnOpenOrdersThenUnfinishedSwaps)
{
    const struct {
        const char* database;
        bool ownOrder;
        bool swap;
        QString message;
    } cases[] = {
        { "main-window-order.db", true, false, kOrdersLine + kQuestion },
        { "main-window-swap.db", false, true, kSwapsLine + kQuestion },
        { "main-window-both.db", true, true, kOrdersLine + kSwapsLine + kQuestion },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.database);
        if (test.swap)
            StoreUnfinishedSwap(test.database, "unfinished");
        Start(test.database);
        if (test.ownOrder)
            Announce({ kalvren::test::MakeOrder("mine", Own(), "BTC", "0.1", "ETH", "2") });
        Processor().Start();

        const std::optional<Asked> asked = CloseAnswering(true);
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->caption, "WARNING");
        EXPECT_EQ(asked->message, test.message);
        EXPECT_EQ(asked->green, "LEAVE IT OPEN");
        EXPECT_EQ(asked->red, "CLOSE ANYWAY");
        EXPECT_TRUE(m_window->isVisible());
        EXPECT_TRUE(Processor().IsStarted()) << "the processor runs again";
    }
}

// Keeping the window loses nothing; closing anyway leaves the swap stored, and the next start
// takes it up again.
TEST_F(MainWindowTest, AnUnfinishedSwapSurvivesBothAnswersAndResumesAtTheNextStart)
{
    const char* const database = "main-window-resume.db";
    StoreUnfinishedSwap(database, "resumed");
    Start(database);
    ASSERT_EQ(Processor().OwnIdentity(), Own());
    ASSERT_EQ(Processor().SwapInProgressCount(), 1);

    // Asked while the processor is stopped, the answer leaves it stopped.
    ASSERT_TRUE(CloseAnswering(true));
    EXPECT_FALSE(Processor().IsStarted());

    Processor().Start();
    ASSERT_TRUE(CloseAnswering(true));
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_TRUE(Processor().IsStarted());
    EXPECT_EQ(Processor().SwapInProgressCount(), 1);
    EXPECT_EQ(m_closing->count(), 0);

    ASSERT_TRUE(CloseAnswering(false));
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_EQ(m_closing->count(), 1);
    EXPECT_FALSE(Processor().IsStarted()) << "closed anyway, the processor stays stopped";
    const std::optional<Swap> stored = Stored("resumed");
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->IsFinishedState());

    Quit();
    Start(database);
    EXPECT_EQ(Processor().SwapInProgressCount(), 1) << "the next start has the swap again";
    Processor().Start();
    EXPECT_FALSE(CloseAnswering(true)->message.isEmpty());
}

// A question of another screen is open when the user closes the window: its answer is not
// taken for the close question, and the window stays.
TEST_F(MainWindowTest, AClosedWindowWhileAnotherQuestionIsOpenStays)
{
    const char* const database = "main-window-other-question.db";
    StoreUnfinishedSwap(database, "waiting");
    Start(database);
    Processor().Start();
    bool closedMeanwhile = true;
    kalvren::test::WhenShown answer(kalvren::test::OpenModal, [&](QWidget& dialog) {
        EXPECT_FALSE(m_window->close());
        EXPECT_TRUE(SpinUntil([&] { return Processor().IsStarted() && !m_informer.IsLocked(); }, 10s));
        kalvren::test::Spin(50ms);
        closedMeanwhile = !m_window->isVisible();
        QTest::mouseClick(dialog.findChild<QPushButton*>("btnRed"), Qt::LeftButton);
    });
    EXPECT_FALSE(m_informer.Modal("WARNING", "Order sending timeout exceeded. Continue waiting?", "YES", "NO"));
    EXPECT_TRUE(answer.Answered());
    EXPECT_FALSE(closedMeanwhile);
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_EQ(m_closing->count(), 0);

    // The next close asks as usual.
    const std::optional<Asked> asked = CloseAnswering(true);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->message, kSwapsLine + kQuestion);
}

// A stop from outside the window (a signal) closes as the close does but asks nothing: the
// swaps pause and the window goes with the swap left stored, also when a question is open
// then, the close's own or another screen's, which is answered no.
TEST_F(MainWindowTest, AnUnaskedCloseAsksNothingAndClosesOverAnOpenQuestion)
{
    enum class Open { Nothing, TheCloseQuestion, AnotherQuestion };
    const struct {
        const char* database;
        Open open;
    } cases[] = {
        { "main-window-unasked.db", Open::Nothing },
        { "main-window-unasked-close-question.db", Open::TheCloseQuestion },
        { "main-window-unasked-other-question.db", Open::AnotherQuestion },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.database);
        StoreUnfinishedSwap(test.database, "paused");
        Start(test.database);
        Processor().Start();
        switch (test.open) {
        case Open::Nothing: {
            // A question would be a fault: it is answered so that the window stays and the test
            // fails instead of waiting.
            kalvren::test::WhenShown asked(kalvren::test::OpenModal, [](QWidget& dialog) {
                QTest::mouseClick(dialog.findChild<QPushButton*>("btnGreen"), Qt::LeftButton);
            });
            m_window->CloseUnasked();
            EXPECT_TRUE(SpinUntil([&] { return !m_window->isVisible() || asked.Answered(); }, 10s));
            EXPECT_FALSE(asked.Answered()) << "no question";
            break;
        }
        case Open::TheCloseQuestion: {
            kalvren::test::WhenShown stop(kalvren::test::OpenModal, [&](QWidget&) { m_window->CloseUnasked(); });
            EXPECT_FALSE(m_window->close());
            EXPECT_TRUE(SpinUntil([&] { return stop.Answered(); }, 10s));
            break;
        }
        case Open::AnotherQuestion: {
            kalvren::test::WhenShown stop(kalvren::test::OpenModal, [&](QWidget&) { m_window->CloseUnasked(); });
            EXPECT_FALSE(m_informer.Modal("WARNING", "Order sending timeout exceeded. Continue waiting?", "YES", "NO"));
            EXPECT_TRUE(stop.Answered());
            break;
        }
        }
        EXPECT_TRUE(SpinUntil([&] { return !m_window->isVisible(); }, 10s));
        kalvren::test::TurnEventLoop();
        EXPECT_FALSE(Processor().IsStarted());
        EXPECT_FALSE(m_informer.IsLocked());
        EXPECT_EQ(m_closing->count(), 1);
        const std::optional<Swap> stored = Stored("paused");
        ASSERT_TRUE(stored);
        EXPECT_FALSE(stored->IsFinishedState());
    }
}

// A screen waiting under the overlay keeps its overlay and its text through a close check.
TEST_F(MainWindowTest, TheOverlayOfAnotherScreenStaysThroughTheCloseCheck)
{
    const char* const database = "main-window-overlay.db";
    StoreUnfinishedSwap(database, "waiting");
    Start(database);
    Processor().Start();
    m_informer.Lock("Check swap ability ...");
    kalvren::test::WhenShown answer(kalvren::test::OpenModal, [&](QWidget& dialog) {
        QTest::mouseClick(dialog.findChild<QPushButton*>("btnGreen"), Qt::LeftButton);
    });
    EXPECT_FALSE(m_window->close());
    EXPECT_EQ(m_informer.GetLockScreen()->GetStatus(), "Check swap ability ...");
    ASSERT_TRUE(SpinUntil([&] { return answer.Answered(); }, 10s));
    EXPECT_TRUE(m_informer.IsLocked());
    EXPECT_EQ(m_informer.GetLockScreen()->GetStatus(), "Check swap ability ...");
    m_informer.Unlock();
}

// Toasts keep clear of the page tabs and of the currency choices and fees along the top of the
// pages, and of the page buttons at the bottom, on every page and tab.
TEST_F(MainWindowTest, ToastsKeepClearOfTheTabsTheHeadsOfThePagesAndThePageButtons)
{
    // The tabs and the controls of the pages' heads stand within this many pixels of the top.
    constexpr int kHeadHeight = 140;
    MainWindow& window = Start("main-window-toasts.db");
    const auto expectClear = [&](const char* where) {
        SCOPED_TRACE(where);
        for (int i = 0; i < 3; ++i)
            emit m_informer.newMessage(
                Notification(NotificationType::Success, QString("a message that takes two lines of the toast")));
        ASSERT_TRUE(SpinUntil([&] { return m_informer.GetToasts().size() == 3; }, 5s));
        for (const NotificationWidget* toast : m_informer.GetToasts()) {
            for (const QWidget* control : window.findChildren<QWidget*>()) {
                const auto* label = qobject_cast<const QLabel*>(control);
                const bool isControl = qobject_cast<const QAbstractButton*>(control)
                    || qobject_cast<const QComboBox*>(control) || qobject_cast<const QLineEdit*>(control)
                    || (label && !label->text().isEmpty());
                if (!isControl || !control->isVisible() || toast->isAncestorOf(control))
                    continue;
                const QRect shown(control->mapTo(&window, QPoint(0, 0)), control->size());
                const bool pageButton = control->parentWidget() && control->parentWidget()->objectName() == "btns";
                if (shown.top() >= kHeadHeight && !pageButton)
                    continue;
                EXPECT_FALSE(toast->geometry().intersects(shown))
                    << control->metaObject()->className() << " " << control->objectName().toStdString();
            }
        }
        m_informer.CloseToasts();
    };
    for (const char* button : { "btnExchange", "btnHistory", "btnSettings" }) {
        Button(button)->click();
        expectClear(button);
    }
    Button("btnExchange")->click();
    for (QAbstractButton* tab : window.findChildren<QAbstractButton*>()) {
        if (tab->isVisible() && tab->text() == "TRADE") {
            tab->click();
            expectClear("trade tab");
        }
    }
}

// Placing or taking an order shows the swap-ability overlay for a few round trips: it hides the
// page under it, so that the market's empty-list text shows neither through its ground nor beside
// its status. What lies under it changes nothing of what the window shows.
TEST_F(MainWindowTest, ScreenshotOfTheAbilityCheckOverlayHidingTheEmptyMarket)
{
    MainWindow& window = Start("main-window-ability-overlay.db");
    Button("btnExchange")->click();
    kalvren::test::TurnEventLoop();
    QLabel* empty = nullptr;
    // With no order-book server configured it says so.
    for (QLabel* label : window.findChildren<QLabel*>("active_orders_empty_label")) {
        if (label->isVisible() && label->text() == "No order-book server configured")
            empty = label;
    }
    ASSERT_NE(empty, nullptr) << "the market lists no order";
    m_informer.Lock("Check swap ability ...");
    kalvren::test::TurnEventLoop();
    kalvren::test::ExpectScreenshot(window, "ability-check", 0.003);

    // Grabbed without turning the event loop, the loader shows the same frame in both.
    const QImage overEmptyText = window.grab().toImage();
    empty->setText(QString());
    const QImage overNothing = window.grab().toImage();
    EXPECT_TRUE(overEmptyText == overNothing) << "the empty-list text shows through the overlay";
    m_informer.Unlock();
}

// A start that reaches no server: each side bar card shows the balance an earlier run kept,
// marked as the last known one, beside the stored history; the built-in configuration's stand-in
// for the order book is no server, so the market says none is configured instead of one being
// out of reach. The account's first balance takes the mark off.
TEST_F(MainWindowTest, AnOfflineStartShowsTheLastKnownBalancesScreenshot)
{
    const char* const database = "main-window-offline-start.db";
    {
        kalvren::test::TemporaryDatabase stored(database, kalvren::syspaths::GetKalvrenDatabasePath());
        ASSERT_TRUE(stored.Create());
        const kalvren::core::database::KalvrenDatabase db;
        ASSERT_TRUE(db.StoreLastBalance("BTC", "50000000"));
        ASSERT_TRUE(db.StoreLastBalance("ETH", "1250000000000000000"));
        ASSERT_TRUE(db.AddUpdateTransactionHistory(kalvren::core::AddressHistoryEntry { "btc-received", "0.5", "BTC",
            false, std::vector<std::string> { "them" }, std::vector<std::string> { "me" }, 1700000000, true,
            std::nullopt }));
    }
    MainWindow& window = Start(database, "wss://orders-testnet.kalvren.example:1500");
    const std::vector<CurWalletWidget*> cards = window.findChild<SideBar*>()->GetCards();
    ASSERT_EQ(cards.size(), 3u);
    const struct {
        const char* code;
        const char* shown;
        bool lastKnown;
    } rows[] = { { "BTC", "0.5", true }, { "ETH", "1.25", true }, { "USDT", "...", false } };
    for (std::size_t n = 0; n < cards.size(); ++n) {
        SCOPED_TRACE(rows[n].code);
        EXPECT_EQ(cards[n]->GetCurrencyUnit().code, rows[n].code);
        EXPECT_EQ(cards[n]->findChild<QLabel*>("labelBalance")->text(), rows[n].shown);
        EXPECT_EQ(cards[n]->findChild<QLabel*>("labelLastKnown")->isVisibleTo(&window), rows[n].lastKnown);
    }
    EXPECT_EQ(cards[0]->findChild<QLabel*>("labelBalance")->toolTip(),
        "Last known balance: 0.50000000 BTC, kept from an earlier run. Bitcoin server (no server configured) has "
        "not answered yet");
    auto* marketPage = window.findChild<QWidget*>("ExchangeMarketPage");
    ASSERT_TRUE(marketPage);
    QLabel* market = marketPage->findChild<QLabel*>("active_orders_empty_label");
    ASSERT_TRUE(market);
    EXPECT_TRUE(market->isVisible());
    EXPECT_EQ(market->text(), "No order-book server configured");
    EXPECT_FALSE(m_wallet->OrderBookUnreachable());
    kalvren::test::ExpectScreenshot(window, "offline-start", 0.03);

    Button("btnHistory")->click();
    Button("btnTransactions")->click();
    const auto* history = window.findChild<kalvren::models::TransactionsHistoryTableModel*>();
    ASSERT_TRUE(history);
    ASSERT_TRUE(SpinUntil([&] { return history->rowCount() == 1; }, 10s)) << "the stored history is shown";
    kalvren::test::TurnEventLoop();
    kalvren::test::ExpectScreenshot(window, "offline-start-history", 0.03);

    emit m_wallet->GetAccounts().front()->BalanceUpdated(kalvren::core::api::Balance { 50010000, 0 });
    ASSERT_TRUE(SpinUntil([&] { return !cards[0]->findChild<QLabel*>("labelLastKnown")->isVisibleTo(&window); }, 5s));
    EXPECT_EQ(cards[0]->findChild<QLabel*>("labelBalance")->text(), "0.5001");
    EXPECT_EQ(cards[0]->findChild<QLabel*>("labelBalance")->toolTip(), "0.50010000");
    EXPECT_TRUE(cards[1]->findChild<QLabel*>("labelLastKnown")->isVisibleTo(&window)) << "ETH has not answered";
}

TEST_F(MainWindowTest, ScreenshotsOfEveryPageAndOfTheClose)
{
    const char* const database = "main-window-screenshots.db";
    StoreUnfinishedSwap(database, "shown");
    MainWindow& window = Start(database);
    for (const char* button : { "btnHistory", "btnSettings", "btnQuickSwap", "btnExchange" }) {
        Button(button)->click();
        kalvren::test::TurnEventLoop();
        kalvren::test::ExpectScreenshot(window, QString(button).mid(3).toLower(), 0.05);
    }
    // Under the swap in progress the list shows the page's dark ground: nowhere in the window
    // does a bright bar run across, as a light widget background would.
    ASSERT_EQ(window.findChild<kalvren::views::SwapsTableView*>("SwapInProgressTableView")->Rows().size(), 1);
    const QImage shown = window.grab().toImage();
    int longestBright = 0;
    for (int y = 0; y < shown.height(); ++y) {
        int run = 0;
        for (int x = 0; x < shown.width(); ++x) {
            run = shown.pixelColor(x, y).lightness() > 200 ? run + 1 : 0;
            longestBright = std::max(longestBright, run);
        }
    }
    EXPECT_LT(longestBright, 300);

    // The overlay while the swap processor ends its step, then the question.
    kalvren::test::WhenShown answer(kalvren::test::OpenModal, [&](QWidget& dialog) {
        kalvren::test::ExpectScreenshot(dialog, "close-question", 0.03);
        QTest::mouseClick(dialog.findChild<QPushButton*>("btnGreen"), Qt::LeftButton);
    });
    Processor().Start();
    window.close();
    // The overlay hides the page: only its loader and status stand out of its ground.
    kalvren::test::ExpectScreenshot(window, "closing", 0.003);
    ASSERT_TRUE(SpinUntil([&] { return answer.Answered(); }, 10s));
}

} // namespace main_window_test
