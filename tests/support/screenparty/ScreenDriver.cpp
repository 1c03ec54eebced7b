/*
 * Plays the user of the wallet program from inside its own process: a timer looks every 50 ms at
 * which windows are up and reacts to them, while commands passed to Execute start actions of their
 * own. Poll answers an open dialog first, then drives a new wizard, then waits for the wallet and
 * its main window, and after that finishes what a place or take command left pending. Once the
 * wallet is open, signals of the trading desk, the swap lists and the notifications log become
 * JSON event lines on standard output. Commands that touch the main window or the wallet need that
 * stage to have been reached.
 */
#include "screenparty/ScreenDriver.h"

#include "GuiGapMeter.h"
#include "accounts/Account.h"
#include "currency/CurrencyCatalogue.h"
#include "database/KalvrenDatabase.h"
#include "mainwindow/MainWindow.h"
#include "models/NotificationsTableModel.h"
#include "models/OrdersTableModel.h"
#include "models/SwapsTableModel.h"
#include "orderservice/OrderServiceClient.h"
#include "program/Kalvren.h"
#include "startup/InitUIWidget.h"
#include "swapprocessor/SwapProcessor.h"
#include "walletscreens/CurWalletWidget.h"
#include "wallet/TradingDesk.h"
#include "wallet/Wallet.h"
#include "widgets/PasswordLineEdit.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace kalvren::test::screenparty {

namespace {

// Seconds added by "advance" commands, which add up: 60 and then 30 give 90. Atomic and outside
// the class, so that ClockOffsetSecs can be called on another thread and without a driver object.
std::atomic<std::int64_t> g_screenPartyClockOffsetSecs { 0 };
// How long a screenshot of a change waits for the screens to follow it.
constexpr int kSettleMs = 200;
// The time between two actions of the user: each action and the screens' answer to it get
// passes of the event loop of their own, as they do for a person, instead of one long event.
constexpr int kUserPaceMs = 50;

// Keys have to go to the line edit inside the password widget, not to the widget around it. Null
// when the wizard has no such widget.
QLineEdit* PasswordField(QWidget& wizard, const char* name)
{
    auto* field = wizard.findChild<kalvren::widgets::PasswordLineEdit*>(name);
    return field ? field->GetLineEditMutable() : nullptr;
}

// Does nothing, and tells the caller nothing, when the parent is null or has no such button. The
// click is delivered before the call returns, so directly connected handlers have run by then; a
// handler that opens an event loop of its own holds this call until that loop ends.
void Click(QWidget* parent, const char* button)
{
    if (auto* found = parent ? parent->findChild<QPushButton*>(button) : nullptr)
        QTest::mouseClick(found, Qt::LeftButton);
}

// Replaces the field's text by typing, as the user does after selecting what is there.
void Retype(QLineEdit* field, const QString& text)
{
    // The separate Delete matters for an empty `text`: keyClicks would then send no key, and the
    // selected old text would stay.
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

// Selects the item with the currency's name; false when the box has none.
bool ChooseCurrency(QComboBox* box, const std::string& assetName)
{
    // The box lists currencies by the unit's name, not by the asset name commands use, so the name
    // is translated first. A null box, an unknown asset and a missing item all end as row -1.
    const core::api::CurrencyUnit* unit = core::GetCurrencyUnitFromAssetName(assetName);
    const int row = box && unit ? box->findText(unit->name) : -1;
    if (row < 0)
        return false;
    // The box signals a change only if the row differs from the current one; choosing the currency
    // already shown sets nothing off.
    box->setCurrentIndex(row);
    return true;
}

// The page of `window` named `name`; found when the action runs, as a page is made when first shown.
using PageOf = std::function<QWidget*()>;
PageOf Page(const QPointer<MainWindow>& window, const char* name)
{
    // `name` is kept as a bare pointer, as are `box` and `field` in the two functions below, so
    // they must outlive the returned action; the callers pass string literals. The window is held
    // by QPointer, which turns null if the window is destroyed.
    return [window, name] { return window->findChild<QWidget*>(QString::fromLatin1(name)); };
}

// The action that selects the currency of `assetName` in the page's box `box`.
std::function<void()> Choose(PageOf page, const char* box, std::string assetName)
{
    return [page, box, assetName] { ChooseCurrency(page()->findChild<QComboBox*>(QString::fromLatin1(box)), assetName); };
}

// The action that types `text` over what the page's field `field` holds.
std::function<void()> Type(PageOf page, const char* field, std::string text)
{
    // The text is held as a copy, since the action runs from a timer after the command it came
    // from may be gone.
    return [page, field, text] {
        Retype(page()->findChild<QLineEdit*>(QString::fromLatin1(field)), QString::fromStdString(text));
    };
}

} // namespace

void Report(const nlohmann::json& event)
{
    // dump() without an indent escapes line breaks inside strings, so an event always takes
    // exactly one line. It throws if a string is not valid UTF-8.
    const std::string line = "event " + event.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Output to a pipe is buffered in blocks; without the flush a reader would wait for events
    // that have already happened.
    std::fflush(stdout);
}

// An empty `screenshots` turns pictures off. With 7 PNG files already in the folder, the next
// picture is numbered 08. The gap meter exists from here on, so "gaps" has an answer even before
// the first "reset-gaps".
ScreenDriver::ScreenDriver(QString password, QString screenshots)
    : m_password(std::move(password))
    , m_screenshots(std::move(screenshots))
    , m_poll(new QTimer(this))
    , m_gaps(std::make_unique<bench::GuiGapMeter>())
{
    // A restarted party numbers its pictures on from the last run's.
    if (!m_screenshots.isEmpty())
        m_screenshotCount = QDir(m_screenshots).entryList({ QStringLiteral("*.png") }, QDir::Files).size();
    // Timers fire in the screens' nested event loops too, where their questions wait.
    connect(m_poll, &QTimer::timeout, this, &ScreenDriver::Poll);
    m_poll->start(50);
}

// Defined here and not in the header, where GuiGapMeter is only declared: destroying the
// unique_ptr needs the complete type.
ScreenDriver::~ScreenDriver() = default;

std::int64_t ScreenDriver::ClockOffsetSecs() { return g_screenPartyClockOffsetSecs.load(); }

// A pass that answers a dialog, drives a wizard or takes over the wallet ends there, so the stages
// never mix within one tick. Whatever is not ready yet is simply looked at again on the next one.
void ScreenDriver::Poll()
{
    // A modal window keeps the user from the windows beneath it, so it has to be dealt with before
    // anything else.
    if (QWidget* dialog = QApplication::activeModalWidget()) {
        AnswerQuestion(*dialog);
        return;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* wizard = qobject_cast<InitUIWidget*>(window);
        if (wizard && wizard->isVisible() && m_wizardDriven != wizard) {
            // Marked before it is driven, so that the password is not typed a second time on a
            // later tick, whatever comes of this attempt. Another wizard window is driven anew.
            m_wizardDriven = wizard;
            DriveWizard(*wizard);
            return;
        }
    }
    if (!m_wallet) {
        // The application object is the application's child; it shows the main window once the
        // wallet is open.
        const auto* program = qApp->findChild<Kalvren*>(QString(), Qt::FindDirectChildrenOnly);
        // Until all four conditions hold the pass ends here, so the code below can use the wallet
        // without a check.
        if (program && program->GetWallet() && program->GetMainWindow() && program->GetMainWindow()->isVisible())
            OnWalletOpened(*program->GetWallet(), *program->GetMainWindow());
        return;
    }
    // Asked on each tick instead of awaited by a signal, so a processor that finished loading
    // before the wallet was noticed is reported too. The flag keeps it to one report.
    if (!m_loadedReported && m_wallet->GetSwapProcessor()->IsLoaded()) {
        m_loadedReported = true;
        Report({ { "event", "loaded" }, { "in_progress", m_wallet->GetSwapProcessor()->SwapInProgressCount() } });
    }
    if (m_placing && m_window) {
        auto* trade = m_window->findChild<QWidget*>(QStringLiteral("ExchangeTradePage"));
        for (auto* orders : trade ? trade->findChildren<models::OrdersTableModel*>() : QList<models::OrdersTableModel*>()) {
            for (int row = 0; row < orders->rowCount(); ++row) {
                orderservice::order::Order order;
                // Only an order of our own whose beta amount equals the command's spend amount
                // counts. The amounts are compared as text: "0.010" in the command would not match
                // a listed "0.01".
                if (orders->GetOrderWithIndex(static_cast<unsigned>(row), order) && m_wallet->GetOrderServiceClient()->IsMyOrder(order.id)
                    && order.beta_asset.nominal_amount == m_placing->at("spend_amount").get<std::string>()) {
                    // The order is reported once per command. The return below is needed as well:
                    // the loop condition reads m_placing, which is now empty.
                    m_placing.reset();
                    Report({ { "event", "placed" }, { "order", order } });
                    Screenshot(QStringLiteral("order-placed"));
                    return;
                }
            }
        }
    }
    if (m_taking && m_window) {
        auto* market = m_window->findChild<QWidget*>(QStringLiteral("ExchangeMarketPage"));
        auto* view = market ? market->findChild<QTableView*>(QStringLiteral("ActiveOrdersTableView")) : nullptr;
        auto* orders = market ? market->findChild<models::OrdersTableModel*>() : nullptr;
        for (int row = 0; orders && row < orders->rowCount(); ++row) {
            orderservice::order::Order order;
            // The button is a widget set on the table cell. A row that has none yet is passed over
            // and looked at again on the next tick.
            QWidget* cell = view->indexWidget(orders->index(row, models::OrdersTableModel::ButtonColumn));
            auto* button = cell ? cell->findChild<QPushButton*>(QStringLiteral("button")) : nullptr;
            if (button && orders->GetOrderWithIndex(static_cast<unsigned>(row), order)
                && order.id == m_taking->at("id").get<std::string>()) {
                // Cleared first, so that one command gives one click. The picture and the event
                // come before the click because its handlers run inside mouseClick and may report
                // events of their own.
                m_taking.reset();
                Screenshot(QStringLiteral("order-in-book"));
                Report({ { "event", "take-clicked" }, { "id", order.id } });
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
    }
}

// A dialog still open on the next tick is reported and clicked again. Labels that are missing are
// reported as empty text.
void ScreenDriver::AnswerQuestion(QWidget& dialog)
{
    auto* caption = dialog.findChild<QLabel*>(QStringLiteral("labelCaption"));
    auto* message = dialog.findChild<QLabel*>(QStringLiteral("labelMessage"));
    Report({ { "event", "question" }, { "caption", caption ? caption->text().toStdString() : "" },
        { "message", message ? message->text().toStdString() : "" } });
    // The dialog is passed explicitly, since the default would picture the window behind it; the
    // picture comes first because the click may close the dialog.
    Screenshot(QStringLiteral("question"), &dialog);
    Click(&dialog, "btnRed");
}

void ScreenDriver::DriveWizard(InitUIWidget& wizard)
{
    // Runs the event loop while it waits, for up to five seconds by default. If the window is not
    // exposed by then, the wizard is left alone.
    if (!QTest::qWaitForWindowExposed(&wizard))
        return;
    // The focus moves only in the active window; without a window manager nothing activates it.
    QApplication::setActiveWindow(&wizard);
    const QString page = wizard.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentWidget()->objectName();
    Report({ { "event", "wizard" }, { "page", page.toStdString() } });
    Screenshot(QStringLiteral("wizard-") + page);
    // This page asks for the password of a wallet that exists already. Any other page is taken as
    // the start of the new-wallet path below.
    if (page == QLatin1String("pageAskPassword")) {
        QTest::keyClicks(PasswordField(wizard, "editPasswordFromAsk"), m_password);
        Click(&wizard, "btnOpenWalletFromAsk");
        return;
    }
    // The clicks need no pauses between them: findChild finds the widgets of every page, whichever
    // is shown, and each click's direct handlers have run when it returns.
    Click(&wizard, "btnNewWalletFromStart");
    QTest::keyClicks(PasswordField(wizard, "editPassword"), m_password);
    QTest::keyClicks(PasswordField(wizard, "editPasswordRepeat"), m_password);
    Click(&wizard, "btnSetPassword");
    Screenshot(QStringLiteral("wizard-words"));
    Click(&wizard, "btnOpenWalletFromSeed");
}

void ScreenDriver::OnWalletOpened(Wallet& wallet, MainWindow& window)
{
    // Both pointers are set first because ReportAccounts and the watchers read them. A set
    // m_wallet also stops Poll from calling this again, which would connect each signal twice and
    // double the events.
    m_wallet = &wallet;
    m_window = &window;
    Report({ { "event", "identity" }, { "uuid", wallet.GetOrderServiceClient()->NetworkIdentity().id } });
    ReportAccounts();
    auto* desk = wallet.GetTradingDesk();
    // Passing `this` as the context ends these connections with the driver and runs the handlers
    // on its thread.
    connect(desk, &wallet::TradingDesk::Connected, this, [] { Report({ { "event", "connected" } }); });
    connect(desk, &wallet::TradingDesk::Disconnected, this, [] { Report({ { "event", "disconnected" } }); });
    connect(desk, &wallet::TradingDesk::OrderAccepted, this, [this](const orderservice::order::Order& order) {
        Report({ { "event", "accepted" }, { "order", order }, { "page", ShownPage() } });
    });
    connect(desk, &wallet::TradingDesk::OrderAcceptApproved, this,
        [](const orderservice::order::Order& order) { Report({ { "event", "approved" }, { "order", order } }); });
    connect(desk, &wallet::TradingDesk::NotSwappable, this,
        [](const orderservice::order::Order& order) { Report({ { "event", "not-swappable" }, { "order", order } }); });
    // The connection may have been made before the wallet was noticed, and its signal missed.
    // Asking after the signals are connected leaves no gap; at worst the event is reported twice.
    if (wallet.GetOrderServiceClient()->IsConnected())
        Report({ { "event", "connected" } });
    // Read at once: the worker has ended, so these are the records a close leaves behind.
    connect(&wallet, &Wallet::SwapsPaused, this, [] {
        // Stays empty if the database gives no list; the event then carries an empty array, so its
        // reader always finds a list.
        std::optional<std::vector<peertopeer::Swap>> swaps;
        core::database::KalvrenDatabase().GetAllSwaps(swaps);
        Report({ { "event", "swaps-paused" }, { "swaps", swaps.value_or(std::vector<peertopeer::Swap> {}) } });
    });
    WatchSwapLists();
    WatchNotificationsLog();
    Screenshot(QStringLiteral("wallet-open"));
}

void ScreenDriver::WatchNotificationsLog()
{
    auto* log = m_window->findChild<models::NotificationsTableModel*>();
    if (log == nullptr)
        return;
    // The log's rows are never changed or removed: each new row is one notice.
    const auto report = [log](int first, int last) {
        for (int row = first; row <= last; ++row) {
            const auto cell = [log, row](int column) { return log->data(log->index(row, column), Qt::DisplayRole).toString(); };
            Report({ { "event", "notice" }, { "level", cell(models::NotificationsTableModel::TypeColumn).toLower().toStdString() },
                { "text", cell(models::NotificationsTableModel::MessageColumn).toStdString() } });
        }
    };
    // Rows written before the log was found are reported first. With an empty log this is
    // report(0, -1), whose loop does not run.
    report(0, log->rowCount() - 1);
    connect(log, &QAbstractItemModel::rowsInserted, this,
        [report](const QModelIndex&, int first, int last) { report(first, last); });
}

void ScreenDriver::ReportAccounts()
{
    // Starts as an object so that a window without cards gives {} and not null.
    nlohmann::json accounts = nlohmann::json::object();
    for (const CurWalletWidget* card : m_window->findChildren<CurWalletWidget*>()) {
        const std::string code = card->findChild<QLabel*>(QStringLiteral("labelCurrencyCode"))->text().toStdString();
        const std::string address
            = card->findChild<QLabel*>(QStringLiteral("labelDepositAddr"))->toolTip().toStdString();
        // The call's result is not looked at: an address it does not set is reported as empty.
        std::string htlc;
        m_wallet->GetHtlcCompatibleAddressForAssetName(code, htlc);
        accounts[code] = { { "address", address }, { "htlc", htlc } };
    }
    Report({ { "event", "accounts" }, { "accounts", accounts } });
}

void ScreenDriver::WatchSwapLists()
{
    // The trade page's lists, every own swap in progress and finished, made over the wallet's
    // feed as that page makes them: the page itself is made only when first shown.
    for (const auto filter : { models::SwapsTableModel::SwapsInProgress, models::SwapsTableModel::FinishedSwaps })
        m_swapLists.push_back(new models::SwapsTableModel(m_wallet->GetSwapFeed(), filter, this));
    // Queued, so that a list has completed its change before it is read. One change may raise
    // several of these signals; the extra calls find nothing new in m_swapStates and report
    // nothing.
    for (models::SwapsTableModel* list : m_swapLists) {
        connect(list, &QAbstractItemModel::dataChanged, this, &ScreenDriver::ReportSwapChanges, Qt::QueuedConnection);
        connect(list, &QAbstractItemModel::rowsInserted, this, &ScreenDriver::ReportSwapChanges, Qt::QueuedConnection);
        connect(list, &models::SwapsTableModel::SwapsUpdated, this, &ScreenDriver::ReportSwapChanges,
            Qt::QueuedConnection);
    }
}

void ScreenDriver::ReportSwapChanges()
{
    // Goes through every row of both lists, whichever signal came, since row numbers sent with a
    // queued signal could be out of date by now.
    for (const models::SwapsTableModel* list : m_swapLists) {
        for (int row = 0; row < list->rowCount(); ++row) {
            // The list holds the wallet's row; the report carries the record as stored.
            const std::string& id = list->GetSwapWithIndex(row).id;
            std::optional<peertopeer::Swap> swap;
            // A swap without a readable record is skipped without being noted in m_swapStates, so
            // a later signal tries it again.
            if (!core::database::KalvrenDatabase().GetSwap(id, swap) || !swap)
                continue;
            const QString shown = list->data(list->index(row, models::SwapsTableModel::StateColumn), Qt::DisplayRole).toString();
            // All three parts are compared, so a swap that only gains the error flag, from "A / B"
            // to "A (error) / B", is reported although its state name is the same.
            const std::string state = swap->GetStateString() + (swap->error_state ? " (error)" : "") + " / " + shown.toStdString();
            // A swap seen for the first time gets an empty entry here. `state` always holds at
            // least " / ", so the first sight of a swap always counts as a change.
            std::string& last = m_swapStates[id];
            if (last == state)
                continue;
            last = state;
            Report({ { "event", "swap" }, { "id", id }, { "swap", *swap }, { "state", swap->GetStateString() },
                { "shown", shown.toStdString() } });
            // The pages follow the same change in queued calls of their own: the picture waits
            // for them.
            QTimer::singleShot(kSettleMs, this, [this, name = QString::fromStdString(swap->GetStateString())] {
                // Spaces become dashes in the file name. replace() changes the string in place and
                // the captured one is const, hence the copy.
                Screenshot(QStringLiteral("swap-") + QString(name).replace(QLatin1Char(' '), QLatin1Char('-')));
            });
        }
    }
}

// An unknown or missing command name does nothing and sends no event. A member read with at() must
// be present, or the JSON library throws.
void ScreenDriver::Execute(const nlohmann::json& command)
{
    const std::string name = command.value("command", "");
    if (name == "place") {
        Place(command);
    } else if (name == "take") {
        Take(command);
    } else if (name == "balances") {
        ReportBalances();
    } else if (name == "refresh-balances") {
        RefreshBalances();
    } else if (name == "close") {
        Close();
    } else if (name == "advance") {
        g_screenPartyClockOffsetSecs += command.at("secs").get<std::int64_t>();
        Report({ { "event", "advanced" } });
    } else if (name == "stored") {
        ReportStored();
    } else if (name == "reset-gaps") {
        // A new meter is how the measurement restarts: the old one goes, with the largest gaps it
        // had seen.
        m_gaps = std::make_unique<bench::GuiGapMeter>();
        Report({ { "event", "gaps-reset" } });
    } else if (name == "gaps") {
        Report({ { "event", "gaps" }, { "wall_ms", m_gaps->LargestMs() }, { "cpu_ms", m_gaps->LargestCpuMs() } });
    } else if (name == "show") {
        // The user's click on the page's button in the window's bar.
        Click(m_window, command.at("button").get<std::string>().c_str());
        // Read straight after the click. If the window has no such button, the event carries the
        // page that was already shown.
        Report({ { "event", "shown" }, { "page", ShownPage() } });
        Screenshot(QString::fromStdString("shown-" + ShownPage()));
    } else if (name == "screenshot") {
        Screenshot(QString::fromStdString(command.at("name").get<std::string>()));
    }
}

void ScreenDriver::InSteps(std::vector<Step> steps, std::size_t next)
{
    if (next >= steps.size())
        return;
    // The pause starts only once the step has returned. For Place, with two steps from
    // ShowExchange and five of its own, the last runs at least 300 ms after the first.
    steps[next]();
    // The list moves from timer to timer instead of being copied; the lambda is mutable so that it
    // can hand the list on. With `this` as context, the remaining steps are dropped if the driver
    // is destroyed.
    QTimer::singleShot(kUserPaceMs, this, [this, steps = std::move(steps), next]() mutable {
        InSteps(std::move(steps), next + 1);
    });
}

// Nothing is clicked here. The exchange page is looked up only inside the second step, after the
// first has had its chance to create it.
std::vector<ScreenDriver::Step> ScreenDriver::ShowExchange(const char* tab)
{
    return { [this] { Click(m_window, "btnExchange"); },
        [this, tab] { Click(m_window->findChild<QWidget*>(QStringLiteral("ExchangePageWidget")), tab); } };
}

void ScreenDriver::Place(const nlohmann::json& command)
{
    const PageOf trade = Page(m_window, "ExchangeTradePage");
    std::vector<Step> steps = ShowExchange("btnTrade");
    // The command's members are read while the list is built, so a missing one throws before
    // anything has been clicked.
    steps.insert(steps.end(),
        { Choose(trade, "LeftCurrencySwitchComboBox", command.at("spend")),
            Choose(trade, "RightCurrencySwitchComboBox", command.at("get")),
            Type(trade, "SpendCount", command.at("spend_amount")),
            // The get amount follows the spend amount's changes, which arrive queued.
            Type(trade, "GetCount", command.at("get_amount")), [this, command, trade] {
                // Set only just before the click, so that Poll does not look for the order while
                // the form is still being filled in. The lambda holds its own copy of the command,
                // as it runs after Execute has returned.
                m_placing = command;
                Screenshot(QStringLiteral("order-form"));
                Click(trade(), "btnPlaceOrder");
            } });
    InSteps(std::move(steps));
}

void ScreenDriver::Take(const nlohmann::json& command)
{
    // The steps below only choose the currencies. Poll makes the final click, once the order with
    // this id is listed and has its button.
    m_taking = command;
    const PageOf market = Page(m_window, "ExchangeMarketPage");
    std::vector<Step> steps = ShowExchange("btnMarkets");
    steps.insert(steps.end(),
        { Choose(market, "LeftCurrencyComboBox", command.at("have")),
            Choose(market, "RightCurrencyComboBox", command.at("get")) });
    InSteps(std::move(steps));
}

// Empty when there is no main window, no page stack or no page in it.
std::string ScreenDriver::ShownPage() const
{
    const auto* stack = m_window ? m_window->findChild<QStackedWidget*>(QStringLiteral("pageStack")) : nullptr;
    return stack && stack->currentWidget() ? stack->currentWidget()->objectName().toStdString() : std::string();
}

// isVisibleTo(card) asks whether the label is hidden within its card, so the answer holds even
// while the window itself is not visible. The balance comes from the label's tool tip, not its
// text.
void ScreenDriver::ReportBalances()
{
    nlohmann::json balances = nlohmann::json::object();
    nlohmann::json lastKnown = nlohmann::json::array();
    for (const CurWalletWidget* card : m_window->findChildren<CurWalletWidget*>()) {
        const std::string code = card->findChild<QLabel*>(QStringLiteral("labelCurrencyCode"))->text().toStdString();
        // A balance marked as the last known one is not what the chains hold now.
        if (card->findChild<QLabel*>(QStringLiteral("labelLastKnown"))->isVisibleTo(card)) {
            lastKnown.push_back(code);
            // The code stays in the object: a last-known BTC balance gives "BTC": "" here and
            // "BTC" in the list.
            balances[code] = "";
            continue;
        }
        balances[code] = card->findChild<QLabel*>(QStringLiteral("labelBalance"))->toolTip().toStdString();
    }
    Report({ { "event", "balances" }, { "balances", balances }, { "last_known", lastKnown } });
}

// The event says that the buttons were clicked, not that new balances have arrived; those have to
// be read with "balances" later.
void ScreenDriver::RefreshBalances()
{
    for (CurWalletWidget* card : m_window->findChildren<CurWalletWidget*>())
        Click(card, "updateBalanceButton");
    Report({ { "event", "balances-refreshed" } });
}

void ScreenDriver::Close()
{
    // Pictured and reported while the window is certainly still there.
    Screenshot(QStringLiteral("closing"));
    Report({ { "event", "closing" } });
    // The close check asks its question in an event loop of its own: not inside this command.
    QTimer::singleShot(0, m_window, [window = m_window] { window->close(); });
}

void ScreenDriver::ReportStored()
{
    // Does not capture `this`, so the task does not depend on the driver still existing. It makes
    // its own database object on the worker thread, and other events may be printed before its
    // answer.
    QThreadPool::globalInstance()->start([] {
        std::optional<std::vector<peertopeer::Swap>> swaps;
        core::database::KalvrenDatabase().GetAllSwaps(swaps);
        Report({ { "event", "stored" }, { "swaps", swaps.value_or(std::vector<peertopeer::Swap> {}) } });
    });
}

void ScreenDriver::Screenshot(const QString& name, QWidget* shown)
{
    // The casts give both branches one pointer type, which the conditional needs. Null when
    // neither window exists, and then no picture is taken.
    QWidget* window = shown ? shown : m_window ? static_cast<QWidget*>(m_window) : static_cast<QWidget*>(m_wizardDriven);
    if (m_screenshots.isEmpty() || window == nullptr || !QDir().mkpath(m_screenshots))
        return;
    // The number is padded to two digits: 7 gives "07", while 100 stays "100". It is used up even
    // if saving fails, so the files may skip a number.
    const QString path
        = QStringLiteral("%1/%2-%3.png").arg(m_screenshots).arg(++m_screenshotCount, 2, 10, QLatin1Char('0')).arg(name);
    // grab() has the widget draw itself instead of copying the display, so windows on top of it do
    // not show. The event is sent only for a picture that was saved.
    if (window->grab().save(path))
        Report({ { "event", "screenshot" }, { "path", path.toStdString() } });
}

} // namespace kalvren::test::screenparty
