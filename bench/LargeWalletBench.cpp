// A wallet used for years: a data folder with kHistoryRows history entries over BTC, ETH and
// USDT, kSwaps finished swaps and kOrders own orders, written through the program's own storage
// code, opened by the application object as after the wizard's unlock (the key file's scrypt is
// WalletOpenBench's figure). No server is reachable: every address is on loopback and closed.
//
// LargeWalletOpens: from the unlock until the main window is shown with one card per account
// and the history page listing every stored entry. The program keeps no balance: the cards
// show their place-holder until the first answer of a server. The raw baseline reads the same
// history rows and swap documents through SQLite and shows a bare main window. Its
// "shown_busy_ms" and "shown_blocked_ms" are the busiest turn from the window's first showing
// until the history list is complete, the clicks that show it included (the unlock's own turn,
// which makes and shows the window, is in "gui_busy_ms" only); "first_paint_busy_ms" and "first_paint_blocked_ms" the busiest turn
// from the showing until the window's first paint, that paint's own turn included. Then the user
// shows the trade page, which is made at its first showing: "trade_shown_busy_ms" is the busiest
// turn from those clicks until the page's list of finished swaps has grown a row for each, the
// page's making included, and "settle_busy_ms" the busiest of the turns after the one that made it.
//
// LargeWalletHistoryScroll: the history page shown and its table scrolled from the first row
// to the last, a page at a time, every page painted. LargeWalletHistoryPass: each account's
// history pass after a new block (its whole history, one entry new) reaching the page. The raw
// baselines do the same over a bare table view of a model that holds the rows' texts.
//
// Beside the time each reports "gui_blocked_ms", the longest the GUI thread went without
// turning its event loop as a 1 ms timer on it sees it, and "gui_busy_ms", the most processor
// time the thread spent between two turns, which leaves out the waits for a processor on a
// loaded machine (target for both: 16 ms, one frame).
//
// Run under callgrind with --instr-atstart=no, only the turns from the window's showing to its
// first paint are counted: their instructions are a figure a loaded machine does not blur.

#include "../tests/core/swaps/SwapSamples.h"
#include "support/EventLoopMeters.h"
#include "support/GuiGapMeter.h"
#include "support/OncePerRun.h"
#include "support/RawHistoryRows.h"

#include "accounts/Account.h"
#include "common/SysPaths.h"
#include "database/KalvrenDatabase.h"
#include "database/SqlDatabase.h"
#include "exchange/ExchangeTradePage.h"
#include "exchange/SwapsTableView.h"
#include "historypage/HistoryPageWidget.h"
#include "keys/KeyFile.h"
#include "keys/KeyGenerator.h"
#include "keys/ServiceIdentity.h"
#include "mainwindow/MainWindow.h"
#include "models/TransactionsHistoryTableModel.h"
#include "program/Kalvren.h"
#include "swaps/SwapDocument.h"
#include "walletscreens/SideBar.h"
#include "walletscreens/CurWalletWidget.h"
#include "widgets/TransactionsLogTableView.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kalvren::bench::GuiGapMeter;
using kalvren::bench::OncePerRun;
using kalvren::core::AddressHistory;
using kalvren::core::AddressHistoryEntry;
using kalvren::core::database::KalvrenDatabase;
using kalvren::models::TransactionsHistoryTableModel;

constexpr int kHistoryRows = 10000;
constexpr int kSwaps = 1000;
constexpr int kOrders = 500;
constexpr int kWaitMs = 120000;
const char* const kDatabaseName = "large-wallet.db";
const char* const kCurrencies[] = { "BTC", "ETH", "USDT" };
const char* const kCounterparts[] = { "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7",
    "0x4b20993bc481177ec7e8f571cecae8a9e22c02db", "0xab8483f64d9c6d1ecf9b849ae677dd3315835cb2" };
const char* const kOwnAddresses[] = { "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx",
    "0x1f9840a85d5af5bf1d1762f925bdaddc4201f984", "0x1f9840a85d5af5bf1d1762f925bdaddc4201f984" };

// Each wait turns the loop every millisecond, so that the times measured end with what they wait for.
template <typename Condition> bool TurnUntil(Condition condition, int timeoutMs = kWaitMs)
{
    return kalvren::bench::RunUntil(condition, timeoutMs, 1);
}

// Entry `n` of the stored history: the currencies in turn, two of three received, one in a
// hundred not mined yet, one a day or so apart over the years before the bench's time.
AddressHistoryEntry HistoryEntry(int n)
{
    const int currency = n % 3;
    AddressHistoryEntry entry;
    entry.tx_hash = std::string(54, currency == 0 ? 'b' : 'e') + std::to_string(10000000 + n);
    entry.currency_name = kCurrencies[currency];
    entry.amount = "0." + std::to_string(1000 + n % 9000);
    entry.direction = n % 3 == 2;
    entry.from = std::vector<std::string> { entry.direction ? kOwnAddresses[currency] : kCounterparts[currency] };
    entry.to = std::vector<std::string> { entry.direction ? kCounterparts[currency] : kOwnAddresses[currency] };
    entry.mined = n % 100 != 0;
    entry.timestamp = entry.mined ? 1700000000 - static_cast<std::int64_t>(n) * 9973 : 0;
    return entry;
}

AddressHistory StoredHistory(const std::string& currency = std::string())
{
    AddressHistory history;
    for (int n = 0; n < kHistoryRows; ++n) {
        AddressHistoryEntry entry = HistoryEntry(n);
        if (currency.empty() || entry.currency_name == currency)
            history.push_back(std::move(entry));
    }
    return history;
}

// The data folder of a wallet used for years, installed as the process's data home while it
// lives, with a configuration that names no server.
class LargeWalletFolder {
public:
    LargeWalletFolder()
    {
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
        kalvren::syspaths::CreateKalvrenConfigPath();
        kalvren::syspaths::CreateKalvrenDatabasePath();
        const nlohmann::json config = { { "common", { { "net-type", "testnet" }, { "log-level", 0 } } },
            { "testnet", { { "database-name", kDatabaseName } } } };
        QFile file(QDir(kalvren::syspaths::GetKalvrenConfigPath()).filePath("config.json"));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(config.dump())) < 0)
            throw std::runtime_error("no configuration");
        file.close();

        kalvren::core::database::SqlDatabaseConfig database;
        database.database_name = kDatabaseName;
        database.SetDatabasePath(kalvren::syspaths::GetKalvrenDatabasePath());
        if (!KalvrenDatabase::CreateDatabase(database) || !KalvrenDatabase::CreateOrUpdateTables())
            throw std::runtime_error("no database");
        if (!KalvrenDatabase().AddUpdateTransactionHistory(StoredHistory()))
            throw std::runtime_error("history not stored");
        // The swaps and orders are this installation's, as its order-service identity says.
        const std::string ownId
            = kalvren::keys::PublicIdentity(KeyFile::LoadPrivateIdentity()).toString().toStdString();
        kalvren::peertopeer::Swap swap = kalvren::test::GoldenSwap();
        swap.taker->id = ownId;
        swap.taker->network_identity.id = ownId;
        swap.state = kalvren::peertopeer::Swap::State::Finished;
        swap.is_swapping = false;
        swap.send_queue = decltype(swap.send_queue)();
        for (int n = 0; n < kSwaps; ++n) {
            swap.id = "swap-" + std::to_string(n);
            if (!KalvrenDatabase().AddUpdateSwap(swap))
                throw std::runtime_error("swap not stored");
        }
        kalvren::orderservice::order::Order order = kalvren::test::AcceptedOrder();
        order.is_accepted = false;
        order.taker.reset();
        order.maker.id = ownId;
        for (int n = 0; n < kOrders; ++n) {
            order.id = "order-" + std::to_string(n);
            if (!KalvrenDatabase().AddUpdateOrder(order))
                throw std::runtime_error("order not stored");
        }
        m_file = database.GetDatabaseFile().toStdString();
        kalvren::core::database::SqlDatabase::Remove();
    }

    const std::string& DatabaseFile() const { return m_file; }

private:
    QTemporaryDir m_home;
    std::string m_file;
};

const LargeWalletFolder& TheFolder() { return OncePerRun<LargeWalletFolder>(); }

// The program's run on the large wallet's folder, with its wallet unlocked.
class OpenWallet {
public:
    OpenWallet()
    {
        if (!kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x5c)))
            throw std::runtime_error("no keys");
        kalvren::KalvrenSurroundings surroundings;
        surroundings.quotes.primary = QUrl("https://127.0.0.1:9");
        surroundings.quotes.alternate = QUrl("https://127.0.0.1:9");
        m_program = std::make_unique<kalvren::Kalvren>(nullptr, surroundings);
    }

    // What the wizard's unlock does, then, in a later turn as the user's, the clicks on the history
    // page's button and on its transactions tab: the page is made at the first.
    void Unlock()
    {
        m_program->OnWalletUnlocked();
        QTimer::singleShot(0, &Window(), [this] {
            Window().findChild<QPushButton*>("btnHistory")->click();
            Window().findChild<HistoryPageWidget*>()->findChild<QPushButton*>("btnTransactions")->click();
        });
    }

    // Whether the window shows a card per account and the history page with every stored entry.
    bool Shows(int rows) const
    {
        if (m_program->GetMainWindow() == nullptr || !Window().isVisible())
            return false;
        const auto& cards = Window().findChild<SideBar*>()->GetCards();
        const bool cardsShown = cards.size() == Wallet().GetAccounts().size()
            && std::all_of(cards.begin(), cards.end(), [](const CurWalletWidget* card) { return card->isVisible(); });
        // The history page is made by the click a turn after the unlock's.
        const auto* table = Window().findChild<kalvren::widgets::TransactionsLogTableView*>();
        return cardsShown && table != nullptr && table->isVisible() && table->model()->rowCount() == rows;
    }

    // The user's clicks on the exchange page's button and then on its trade tab, each in a turn of
    // its own.
    void ShowTrade()
    {
        QTimer::singleShot(0, &Window(), [this] {
            Window().findChild<QPushButton*>("btnExchange")->click();
            QTimer::singleShot(0, &Window(), [this] { Window().findChild<QPushButton*>("btnTrade")->click(); });
        });
    }

    // Whether the trade page is made.
    bool TradeShown() const { return Window().findChild<ExchangeTradePage*>() != nullptr; }

    // Whether the trade page's list of finished swaps has grown a row for each, which it does
    // over many turns after the page is made.
    bool ListsEverySwap() const
    {
        const auto* list = Window().findChild<kalvren::views::SwapsTableView*>("FinishedSwapsTableView");
        return list != nullptr && list->Rows().size() == kSwaps;
    }

    MainWindow& Window() const { return *m_program->GetMainWindow(); }
    kalvren::Wallet& Wallet() const { return *m_program->GetWallet(); }
    QTableView& Table() const { return *Window().findChild<kalvren::widgets::TransactionsLogTableView*>(); }

private:
    std::unique_ptr<kalvren::Kalvren> m_program;
};

// The wallet open with its history page in front and its list complete, kept for the scroll and
// the passes.
OpenWallet& TheOpenWallet()
{
    TheFolder();
    static OpenWallet* open = nullptr;
    if (open == nullptr) {
        open = &OncePerRun<OpenWallet>();
        open->Unlock();
        if (!TurnUntil([] { return open->Shows(kHistoryRows); }))
            throw std::runtime_error("history not shown");
    }
    return *open;
}

// Whether a main window (any of its widgets) has been painted since this was made.
class FirstPaint : public QObject {
public:
    FirstPaint() { qApp->installEventFilter(this); }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    bool Done() const { return m_done; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        m_done = m_done
            || (event->type() == QEvent::Paint && watched->isWidgetType()
                && qobject_cast<MainWindow*>(static_cast<QWidget*>(watched)->window()) != nullptr);
        return false;
    }

private:
    bool m_done = false;
};

// Scrolls `table` a page at a time from its top to its bottom, each page a turn of the event
// loop of its own, as the user's page-down presses arrive; whether it reached the bottom.
bool ScrollEndToEnd(QTableView& table)
{
    QScrollBar* bar = table.verticalScrollBar();
    bar->setValue(0);
    QTimer pageDown;
    QObject::connect(&pageDown, &QTimer::timeout, [bar] { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); });
    pageDown.start(1);
    const bool reached = TurnUntil([bar] { return bar->value() == bar->maximum(); });
    pageDown.stop();
    return reached && bar->maximum() > 0;
}

void ReportGui(benchmark::State& state, double blocked, double busy)
{
    state.counters["gui_blocked_ms"] = blocked;
    state.counters["gui_busy_ms"] = busy;
}

// The texts a history table shows of each row, for the raw baselines' bare table.
class RawHistoryModel : public QAbstractTableModel {
public:
    void Append(const AddressHistory& history)
    {
        const int first = static_cast<int>(m_rows.size());
        beginInsertRows(QModelIndex(), first, first + static_cast<int>(history.size()) - 1);
        for (const AddressHistoryEntry& entry : history) {
            m_rows.push_back({ QString::fromStdString(entry.amount + " " + entry.currency_name),
                QString::fromStdString(entry.direction ? entry.to->front() : entry.from->front()),
                entry.timestamp == 0 ? QStringLiteral("Not mined")
                                     : QDateTime::fromSecsSinceEpoch(entry.timestamp).toString("dd.MM.yyyy hh:mm") });
        }
        endInsertRows();
    }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        return m_rows[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(index.column())];
    }

private:
    std::vector<std::array<QString, 3>> m_rows;
};

// The stored history rows and the swap documents, read and parsed through SQLite directly.
AddressHistory RawRead(const std::string& file, std::size_t& swaps)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("raw open failed");
    AddressHistory history;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, (std::string(kalvren::bench::kRawHistorySelect) + ";").c_str(), -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW)
        history.push_back(kalvren::bench::RawHistoryRow(select));
    sqlite3_finalize(select);
    sqlite3_prepare_v2(db, "SELECT json_data FROM swaps;", -1, &select, nullptr);
    swaps = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        if (kalvren::peertopeer::ParseSwapDocument(kalvren::bench::ColumnText(select, 0), kalvren::log::Database))
            ++swaps;
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return history;
}

// A bare table of the stored rows, as tall as the program's history table.
class RawTable {
public:
    RawTable()
    {
        std::size_t swaps = 0;
        m_model.Append(RawRead(TheFolder().DatabaseFile(), swaps));
        m_view.setModel(&m_model);
        m_view.resize(TheOpenWallet().Table().size());
        m_view.show();
        if (!TurnUntil([this] { return m_view.isVisible(); }))
            throw std::runtime_error("bare table not shown");
    }
    RawHistoryModel& Model() { return m_model; }
    QTableView& View() { return m_view; }

private:
    RawHistoryModel m_model;
    QTableView m_view;
};

// The history a pass of each account announces after a new block: what is stored of its
// currency and one entry new, `fresh` telling them from earlier passes'.
std::vector<AddressHistory> NextPasses(const std::vector<kalvren::core::api::Account*>& accounts, int fresh)
{
    std::vector<AddressHistory> passes;
    for (const kalvren::core::api::Account* account : accounts) {
        const std::string code = account->GetCurrencyUnit().code.toStdString();
        AddressHistory history = StoredHistory(code);
        AddressHistoryEntry entry = HistoryEntry(kHistoryRows + fresh);
        entry.tx_hash = "f" + entry.tx_hash + code;
        entry.currency_name = code;
        entry.timestamp = 1800000000 + fresh;
        history.insert(history.begin(), std::move(entry));
        passes.push_back(std::move(history));
    }
    return passes;
}

void LargeWalletOpens(benchmark::State& state)
{
    TheFolder();
    double blocked = 0;
    double busy = 0;
    double settleBusy = 0;
    double tradeShownBusy = 0;
    double shownBlocked = 0;
    double shownBusy = 0;
    double firstPaintBlocked = 0;
    double firstPaintBusy = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto open = std::make_unique<OpenWallet>();
        state.ResumeTiming();
        GuiGapMeter meter;
        const FirstPaint painted;
        open->Unlock();
        // The window shows within the unlock's turn.
        GuiGapMeter fromShown;
        CALLGRIND_START_INSTRUMENTATION;
        const bool firstPainted = TurnUntil([&] { return painted.Done(); });
        CALLGRIND_STOP_INSTRUMENTATION;
        if (!firstPainted)
            state.SkipWithError("window not painted");
        firstPaintBlocked = std::max(firstPaintBlocked, fromShown.LargestMs());
        firstPaintBusy = std::max(firstPaintBusy, fromShown.LargestCpuMs());
        if (!TurnUntil([&] { return open->Shows(kHistoryRows); }))
            state.SkipWithError("history not shown");
        blocked = std::max(blocked, meter.LargestMs());
        busy = std::max(busy, meter.LargestCpuMs());
        // The trade page's first showing and its list of finished swaps are no part of the time;
        // their turns have figures of their own.
        state.PauseTiming();
        shownBlocked = std::max(shownBlocked, fromShown.LargestMs());
        shownBusy = std::max(shownBusy, fromShown.LargestCpuMs());
        GuiGapMeter tradeShown;
        open->ShowTrade();
        if (!TurnUntil([&] { return open->TradeShown(); }))
            state.SkipWithError("trade page not shown");
        GuiGapMeter afterMade;
        if (!TurnUntil([&] { return open->ListsEverySwap(); }))
            state.SkipWithError("swaps not listed");
        settleBusy = std::max(settleBusy, afterMade.LargestCpuMs());
        tradeShownBusy = std::max(tradeShownBusy, tradeShown.LargestCpuMs());
        open.reset();
        state.ResumeTiming();
    }
    ReportGui(state, blocked, busy);
    state.counters["settle_busy_ms"] = settleBusy;
    state.counters["trade_shown_busy_ms"] = tradeShownBusy;
    state.counters["shown_blocked_ms"] = shownBlocked;
    state.counters["shown_busy_ms"] = shownBusy;
    state.counters["first_paint_blocked_ms"] = firstPaintBlocked;
    state.counters["first_paint_busy_ms"] = firstPaintBusy;
}
BENCHMARK(LargeWalletOpens)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void RawLargeWalletOpens(benchmark::State& state)
{
    const std::string& file = TheFolder().DatabaseFile();
    for (auto _ : state) {
        std::size_t swaps = 0;
        const AddressHistory history = RawRead(file, swaps);
        QMainWindow window;
        window.resize(1280, 800);
        window.show();
        if (!TurnUntil([&] { return window.isVisible(); }) || history.size() != kHistoryRows || swaps != kSwaps)
            state.SkipWithError("rows missing");
    }
}
BENCHMARK(RawLargeWalletOpens)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

template <typename Table> void Scroll(benchmark::State& state, Table table)
{
    QTableView& view = table();
    double blocked = 0;
    double busy = 0;
    for (auto _ : state) {
        GuiGapMeter meter;
        if (!ScrollEndToEnd(view))
            state.SkipWithError("bottom not reached");
        blocked = std::max(blocked, meter.LargestMs());
        busy = std::max(busy, meter.LargestCpuMs());
    }
    ReportGui(state, blocked, busy);
}

void LargeWalletHistoryScroll(benchmark::State& state)
{
    Scroll(state, []() -> QTableView& { return TheOpenWallet().Table(); });
}
BENCHMARK(LargeWalletHistoryScroll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void RawLargeWalletHistoryScroll(benchmark::State& state)
{
    RawTable raw;
    Scroll(state, [&raw]() -> QTableView& { return raw.View(); });
}
BENCHMARK(RawLargeWalletHistoryScroll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void LargeWalletHistoryPass(benchmark::State& state)
{
    OpenWallet& open = TheOpenWallet();
    const std::vector<kalvren::core::api::Account*>& accounts = open.Wallet().GetCoreAccounts();
    int rows = open.Table().model()->rowCount();
    int fresh = 0;
    double blocked = 0;
    double busy = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<AddressHistory> passes = NextPasses(accounts, fresh++);
        rows += static_cast<int>(accounts.size());
        state.ResumeTiming();
        GuiGapMeter meter;
        // The accounts announce their passes from the wallet's workers.
        QFuture<void> announced = QtConcurrent::run([&] {
            for (std::size_t n = 0; n < accounts.size(); ++n)
                emit accounts[n]->HistoryUpdated(passes[n]);
        });
        if (!TurnUntil([&] { return open.Table().model()->rowCount() == rows; }))
            state.SkipWithError("pass not shown");
        announced.waitForFinished();
        blocked = std::max(blocked, meter.LargestMs());
        busy = std::max(busy, meter.LargestCpuMs());
    }
    ReportGui(state, blocked, busy);
}
BENCHMARK(LargeWalletHistoryPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void RawLargeWalletHistoryPass(benchmark::State& state)
{
    RawTable raw;
    const std::vector<kalvren::core::api::Account*>& accounts = TheOpenWallet().Wallet().GetCoreAccounts();
    int fresh = 1000;
    double blocked = 0;
    double busy = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AddressHistory added;
        for (const AddressHistory& pass : NextPasses(accounts, fresh++))
            added.push_back(pass.front());
        const int rows = raw.Model().rowCount() + static_cast<int>(added.size());
        state.ResumeTiming();
        GuiGapMeter meter;
        raw.Model().Append(added);
        if (!TurnUntil([&] { return raw.Model().rowCount() == rows; }))
            state.SkipWithError("rows missing");
        blocked = std::max(blocked, meter.LargestMs());
        busy = std::max(busy, meter.LargestCpuMs());
    }
    ReportGui(state, blocked, busy);
}
BENCHMARK(RawLargeWalletHistoryPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
