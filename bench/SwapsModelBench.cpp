// Opening the swap list: 1,000 stored swaps loaded into the swaps model, from the moment the
// model is made until its rows are there, beside the raw baseline that selects the same rows
// directly through SQLite, on a connection kept open, and parses each document into a swap.
// The model's run also reports, as "gui_blocked_ms", the longest time the GUI thread was kept
// from its events meanwhile (a 1 ms timer on it measures the largest gap between its ticks),
// and as "gui_busy_ms" the most CPU time the thread spent between two ticks, which leaves out
// waits for a processor on a loaded machine; the target is 16 ms, one frame.

#include "../tests/core/swaps/SwapSamples.h"
#include "../tests/support/FixedConfigurator.h"
#include "../tests/support/ScreenBackground.h"
#include "support/GuiGapMeter.h"
#include "support/OncePerRun.h"

#include "database/KalvrenDatabase.h"
#include "database/SqlDatabase.h"
#include "models/SwapsTableModel.h"
#include "orderservice/OrderServiceClient.h"
#include "swapprocessor/SwapProcessor.h"
#include "swaps/SwapDocument.h"

#include <QCoreApplication>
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
#include <vector>

namespace {

using kalvren::core::database::KalvrenDatabase;
using kalvren::bench::GuiGapMeter;
using kalvren::bench::OncePerRun;
using kalvren::models::SwapsTableModel;

constexpr int kSwaps = 1000;

// One installation with its stored swaps and a processor that is never started, made once for
// the whole run; its files live in a temporary data directory.
class Installation {
public:
    friend Installation& kalvren::bench::OncePerRun<Installation>();

    const kalvren::wallet::SwapFeed& Feed() const { return feed_->feed; }
    std::string DatabaseFile() const { return database_.filePath("bench.db").toStdString(); }

private:
    Installation()
    {
        // The order-service identity is kept in the data directory.
        qputenv("XDG_DATA_HOME", dataHome_.path().toUtf8());
        kalvren::core::database::SqlDatabaseConfig config;
        config.database_name = "bench.db";
        config.SetDatabasePath(database_.path());
        KalvrenDatabase::CreateDatabase(config);
        KalvrenDatabase::CreateOrUpdateTables();
        kalvren::core::database::SqlDatabase::Remove();

        client_ = std::make_unique<kalvren::orderservice::OrderServiceClient>(&configurator_, &signalsParent_);
        kalvren::peertopeer::Swap swap = kalvren::test::GoldenSwap();
        swap.taker->id = client_->NetworkIdentity().id;
        for (int n = 0; n < kSwaps; ++n) {
            swap.id = "order-" + std::to_string(n);
            if (!KalvrenDatabase().AddUpdateSwap(swap))
                throw std::runtime_error("swap not stored");
        }
        processor_ = std::make_unique<kalvren::swapprocessor::SwapProcessor>(
            std::vector<kalvren::core::api::Account*> {}, client_.get(), pool_);
        while (!processor_->IsLoaded())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        feed_ = std::make_unique<kalvren::test::SwapListFeed>(*processor_);
    }

    QTemporaryDir dataHome_;
    QTemporaryDir database_;
    kalvren::test::FixedConfigurator configurator_ { kalvren::config::Config(nlohmann::json {
        { "common", { { "net-type", "testnet" } } },
        { "testnet", { { "servers", { { "order-server", { { "address", "wss://127.0.0.1:9" } } } } } } } }) };
    QObject signalsParent_;
    std::unique_ptr<kalvren::orderservice::OrderServiceClient> client_;
    thread_pool pool_ { 1 };
    std::unique_ptr<kalvren::swapprocessor::SwapProcessor> processor_;
    std::unique_ptr<kalvren::test::SwapListFeed> feed_;
};

void SwapsModelLoad(benchmark::State& state)
{
    const Installation& installation = OncePerRun<Installation>();
    double blockedMs = 0;
    double busyMs = 0;
    for (auto _ : state) {
        GuiGapMeter meter;
        SwapsTableModel model(installation.Feed(), SwapsTableModel::AllSwaps);
        QEventLoop loop;
        QObject::connect(&model, &SwapsTableModel::SwapsUpdated, &loop, &QEventLoop::quit);
        loop.exec();
        busyMs = std::max(busyMs, meter.LargestCpuMs());
        blockedMs = std::max(blockedMs, meter.LargestMs());
        if (model.rowCount() != state.range(0))
            state.SkipWithError("rows missing");
    }
    state.counters["gui_blocked_ms"] = blockedMs;
    state.counters["gui_busy_ms"] = busyMs;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(SwapsModelLoad)->Arg(kSwaps)->UseRealTime()->Unit(benchmark::kMillisecond);

void RawSwapsModelLoad(benchmark::State& state)
{
    const Installation& installation = OncePerRun<Installation>();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(installation.DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("raw open failed");
    for (auto _ : state) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT order_id, json_data FROM swaps;", -1, &select, nullptr);
        std::vector<kalvren::peertopeer::Swap> swaps;
        while (sqlite3_step(select) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
            auto swap = kalvren::peertopeer::ParseSwapDocument(
                std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(select, 1))), kalvren::log::Database);
            if (swap)
                swaps.push_back(std::move(*swap));
        }
        sqlite3_finalize(select);
        if (static_cast<std::int64_t>(swaps.size()) != state.range(0))
            state.SkipWithError("rows missing");
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(RawSwapsModelLoad)->Arg(kSwaps)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
