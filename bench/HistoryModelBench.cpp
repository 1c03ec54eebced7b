// The history page's first fill: every stored history entry read into the history table model,
// from its construction until it shows the last row. The raw baseline reads and parses the same
// rows directly through SQLite on a connection kept open. Beside the time, "gui_blocked_ms" is the
// longest the GUI thread went without turning its event loop while the model loaded, as a 1 ms
// timer on that thread sees it (target: at most 16 ms, one frame). "cpu_ms" is the processor time
// one load took on all threads of the process: on a busy machine the wall time also holds the
// waits for a processor, which fall unevenly on a thread that never sleeps and on two threads
// that hand work to each other.

#include "database/KalvrenDatabase.h"
#include "database/SqlDatabase.h"
#include "../tests/support/ScreenBackground.h"
#include "models/TransactionsHistoryTableModel.h"
#include "support/GuiGapMeter.h"
#include "wallet/StoredHistory.h"
#include "support/RawHistoryRows.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <ctime>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using kalvren::bench::GuiGapMeter;
using kalvren::bench::kRawHistorySelect;
using kalvren::bench::RawHistoryRow;
using kalvren::core::AddressHistory;
using kalvren::core::AddressHistoryEntry;
using kalvren::core::database::KalvrenDatabase;
using kalvren::core::database::SqlDatabase;
using kalvren::core::database::SqlDatabaseConfig;
using kalvren::models::TransactionsHistoryTableModel;

// A database holding `count` history entries: received Bitcoin payments, a tenth of them not
// yet mined, installed for the process while it lives.
class StoredHistory {
public:
    explicit StoredHistory(std::int64_t count)
    {
        SqlDatabaseConfig config;
        config.database_name = "history-bench.db";
        config.SetDatabasePath(m_directory.path());
        if (!KalvrenDatabase::CreateDatabase(config) || !KalvrenDatabase::CreateOrUpdateTables())
            throw std::runtime_error("no database");
        AddressHistory history;
        for (std::int64_t n = 0; n < count; ++n) {
            AddressHistoryEntry entry;
            entry.tx_hash = std::string(56, 'a') + std::to_string(10000000 + n);
            entry.amount = "0.015";
            entry.currency_name = "BTC";
            entry.from = std::vector<std::string> { "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7" };
            entry.to = std::vector<std::string> { "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx" };
            entry.mined = n % 10 != 0;
            entry.timestamp = entry.mined ? 1700000000 + (n * 7919) % count : 0;
            history.push_back(entry);
        }
        if (!KalvrenDatabase().AddUpdateTransactionHistory(history))
            throw std::runtime_error("history not stored");
        SqlDatabase::Remove();
    }

    std::string File() const { return m_directory.filePath("history-bench.db").toStdString(); }

private:
    QTemporaryDir m_directory;
};

// The processor time of every thread of the process so far, in milliseconds.
double ProcessCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A new model once it shows the stored rows (or after a minute).
std::unique_ptr<TransactionsHistoryTableModel> LoadedModel()
{
    static kalvren::test::ScreenBackground screens;
    static const kalvren::wallet::StoredHistory history;
    auto model = std::make_unique<TransactionsHistoryTableModel>(
        std::vector<kalvren::wallet::WalletAccount*> {}, history, screens.background);
    QEventLoop loop;
    QObject::connect(model.get(), &QAbstractItemModel::dataChanged, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return model;
}

void LoadHistoryIntoModel(benchmark::State& state)
{
    const StoredHistory stored(state.range(0));
    const int rows = static_cast<int>(state.range(0));
    // The program has its database driver and the pool's threads before the page opens.
    LoadedModel();
    double blocked = 0;
    double cpuMs = 0;
    for (auto _ : state) {
        GuiGapMeter meter;
        const double cpuStart = ProcessCpuMs();
        std::unique_ptr<TransactionsHistoryTableModel> model = LoadedModel();
        cpuMs += ProcessCpuMs() - cpuStart;
        blocked = std::max(blocked, meter.LargestMs());
        if (model->rowCount() != rows)
            state.SkipWithError("rows missing");
        // The page's close is not part of its load.
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
    state.counters["gui_blocked_ms"] = blocked;
    state.counters["cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(LoadHistoryIntoModel)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void RawLoadHistoryIntoModel(benchmark::State& state)
{
    const StoredHistory stored(state.range(0));
    sqlite3* db = nullptr;
    if (sqlite3_open(stored.File().c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("raw open failed");
    double cpuMs = 0;
    for (auto _ : state) {
        const double cpuStart = ProcessCpuMs();
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, (std::string(kRawHistorySelect) + ";").c_str(), -1, &select, nullptr);
        AddressHistory history;
        while (sqlite3_step(select) == SQLITE_ROW)
            history.push_back(RawHistoryRow(select));
        sqlite3_finalize(select);
        cpuMs += ProcessCpuMs() - cpuStart;
        if (history.size() != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("rows missing");
    }
    sqlite3_close(db);
    state.counters["cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(RawLoadHistoryIntoModel)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
