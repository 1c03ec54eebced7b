// Speed of the local database's busiest paths: storing a changed swap (insert and update), loading
// every swap at start, storing history entries one by one, and loading the whole history. Each
// operation opens, uses and closes its own connection, with a full sync at every commit.

#include "../tests/core/swaps/SwapSamples.h"

#include "database/KalvrenDatabase.h"
#include "database/SqlDatabase.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using kalvren::core::AddressHistoryEntry;
using kalvren::core::database::KalvrenDatabase;
using kalvren::core::database::SqlDatabase;
using kalvren::core::database::SqlDatabaseConfig;

// A fresh database with every table, installed for the process while it lives.
class FreshDatabase {
public:
    FreshDatabase()
    {
        SqlDatabaseConfig config;
        config.database_name = "bench.db";
        config.SetDatabasePath(dir_.path());
        KalvrenDatabase::CreateDatabase(config);
        KalvrenDatabase::CreateOrUpdateTables();
        SqlDatabase::Remove();
    }

private:
    QTemporaryDir dir_;
};

AddressHistoryEntry HistoryEntry(std::int64_t n)
{
    AddressHistoryEntry entry;
    entry.tx_hash = "tx-" + std::to_string(n);
    entry.amount = "0.015";
    entry.currency_name = "BTC";
    entry.from = std::vector<std::string> { "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7" };
    entry.to = std::vector<std::string> { "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx" };
    entry.timestamp = 1700000000 + n;
    entry.mined = true;
    return entry;
}

void SwapInsert(benchmark::State& state)
{
    FreshDatabase fresh;
    const KalvrenDatabase db;
    kalvren::peertopeer::Swap swap = kalvren::test::GoldenSwap();
    std::int64_t n = 0;
    for (auto _ : state) {
        swap.id = "order-" + std::to_string(n++);
        if (!db.AddUpdateSwap(swap))
            state.SkipWithError("write failed");
    }
}
BENCHMARK(SwapInsert)->Unit(benchmark::kMillisecond);

void SwapUpdate(benchmark::State& state)
{
    FreshDatabase fresh;
    const KalvrenDatabase db;
    kalvren::peertopeer::Swap swap = kalvren::test::GoldenSwap();
    for (auto _ : state) {
        if (!db.AddUpdateSwap(swap))
            state.SkipWithError("write failed");
    }
}
BENCHMARK(SwapUpdate)->Unit(benchmark::kMillisecond);

void GetAllSwaps(benchmark::State& state)
{
    FreshDatabase fresh;
    const KalvrenDatabase db;
    kalvren::peertopeer::Swap swap = kalvren::test::GoldenSwap();
    for (std::int64_t n = 0; n < state.range(0); ++n) {
        swap.id = "order-" + std::to_string(n);
        db.AddUpdateSwap(swap);
    }
    for (auto _ : state) {
        std::optional<std::vector<kalvren::peertopeer::Swap>> swaps;
        if (!db.GetAllSwaps(swaps, std::string(kalvren::test::kTakerId)) || swaps->size() != std::size_t(state.range(0)))
            state.SkipWithError("read failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(GetAllSwaps)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void HistoryInsert(benchmark::State& state)
{
    FreshDatabase fresh;
    const KalvrenDatabase db;
    std::int64_t n = 0;
    for (auto _ : state) {
        if (!db.AddUpdateTransactionHistory(HistoryEntry(n++)))
            state.SkipWithError("write failed");
    }
}
BENCHMARK(HistoryInsert)->Unit(benchmark::kMillisecond);

void GetAllTransactionHistory(benchmark::State& state)
{
    FreshDatabase fresh;
    const KalvrenDatabase db;
    kalvren::core::AddressHistory history;
    for (std::int64_t n = 0; n < state.range(0); ++n)
        history.push_back(HistoryEntry(n));
    db.AddUpdateTransactionHistory(history);
    for (auto _ : state) {
        std::optional<kalvren::core::AddressHistory> stored;
        if (!db.GetAllTransactionHistory(stored) || stored->size() != history.size())
            state.SkipWithError("read failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(GetAllTransactionHistory)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void GetTransactionHistory(benchmark::State& state)
{
    FreshDatabase fresh;
    const KalvrenDatabase db;
    kalvren::core::AddressHistory history;
    for (std::int64_t n = 0; n < 1000; ++n)
        history.push_back(HistoryEntry(n));
    db.AddUpdateTransactionHistory(history);
    std::int64_t n = 0;
    for (auto _ : state) {
        std::optional<AddressHistoryEntry> entry;
        if (!db.GetTransactionHistory("tx-" + std::to_string(n++ % 1000), entry) || !entry)
            state.SkipWithError("read failed");
    }
}
BENCHMARK(GetTransactionHistory)->Unit(benchmark::kMillisecond);

} // namespace
