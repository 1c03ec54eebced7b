// Speed of the local database's busiest paths: storing a changed swap (insert and update), loading
// every swap at start, storing history entries one by one and as a batch, looking one up, and
// loading the whole history. Each thread keeps its connection open, with a full sync at every
// commit. The raw baselines do the same work on the same file directly through SQLite, on a
// connection kept open, and parse swap documents with the plain JSON parser.

#include "../tests/core/swaps/SwapSamples.h"
#include "support/RawHistoryRows.h"

#include "database/KalvrenDatabase.h"
#include "database/SqlDatabase.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <stdexcept>

namespace {

using kalvren::bench::ColumnText;
using kalvren::bench::kRawHistorySelect;
using kalvren::bench::RawHistoryRow;
using kalvren::core::AddressHistoryEntry;
using kalvren::core::database::KalvrenDatabase;
using kalvren::core::database::SqlDatabase;
using kalvren::core::database::SqlDatabaseConfig;

// A fresh database with every table, installed for the process while it lives.
class FreshDatabase {
public:
    // The temporary folder exists before this body runs, being a member. The configuration must be
    // installed before the tables can be made in it.
    FreshDatabase()
    {
        SqlDatabaseConfig config;
        config.database_name = "bench.db";
        config.SetDatabasePath(dir_.path());
        KalvrenDatabase::CreateDatabase(config);
        KalvrenDatabase::CreateOrUpdateTables();
        SqlDatabase::Remove();
    }

    // The name must match the one given to the configuration, or a raw connection would open a
    // new, empty file.
    std::string File() const { return dir_.filePath("bench.db").toStdString(); }

private:
    // Deletes the folder with the database in it when destroyed. The benchmarks declare their
    // FreshDatabase first, so raw connections to the file are closed before it goes.
    QTemporaryDir dir_;
};

// The same file through SQLite itself, kept open, in the journal and sync modes of ours.
class RawConnection {
public:
    explicit RawConnection(const std::string& file)
    {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("raw open failed");
        // The journal mode is stored in the file, but the sync mode belongs to the connection and
        // has to be set on each one. FULL syncs the log at every commit.
        Exec("PRAGMA journal_mode = WAL;");
        Exec("PRAGMA synchronous = FULL;");
    }
    // SQLite refuses to close a connection that still has unfinalized statements, so every
    // statement from Prepare must be finalized before this runs.
    ~RawConnection() { sqlite3_close(db_); }
    // A copy would close the same handle a second time.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void Exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

    // Compiles one statement and hands it to the caller, who must finalize it. The -1 lets SQLite
    // read the text up to its terminating zero.
    sqlite3_stmt* Prepare(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        return statement;
    }

private:
    sqlite3* db_ = nullptr;
};

// Only the hash and timestamp depend on n: 5 gives "tx-5" at 1700000005. The same n therefore
// names the same transaction again, which the batch benchmarks use to overwrite rows. Both address
// lists hold exactly one address, as RawHistoryBatch reads the front of each.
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

// Numbers run from 0 to count - 1, the range the single lookups cycle through.
kalvren::core::AddressHistory HistoryEntries(std::int64_t count)
{
    kalvren::core::AddressHistory history;
    for (std::int64_t n = 0; n < count; ++n)
        history.push_back(HistoryEntry(n));
    return history;
}

// Fills the table before timing and returns what it stored, so that callers can check the number
// of entries read back. It has no benchmark state to report through, so a failure throws.
kalvren::core::AddressHistory StoreHistory(const KalvrenDatabase& db, std::int64_t count)
{
    kalvren::core::AddressHistory history = HistoryEntries(count);
    if (!db.AddUpdateTransactionHistory(history))
        throw std::runtime_error("history not stored");
    return history;
}

// Stores copies of one sample swap that differ only in their id, so a count of 10 leaves order-0
// to order-9, all of the same document size apart from the id.
void StoreSwaps(const KalvrenDatabase& db, std::int64_t count)
{
    kalvren::peertopeer::Swap swap = kalvren::test::GoldenSwap();
    for (std::int64_t n = 0; n < count; ++n) {
        swap.id = "order-" + std::to_string(n);
        if (!db.AddUpdateSwap(swap))
            throw std::runtime_error("swap not stored");
    }
}

// Every iteration uses an id not seen before, so each store adds a row and the table grows as the
// run goes on. The count can restart at 0 on each call because the database is new as well.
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

// The id never changes: the first iteration inserts the row and all later ones store over it.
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
    StoreSwaps(db, state.range(0));
    for (auto _ : state) {
        // Made anew for each read, so no iteration starts with the previous one's result. It is
        // dereferenced only once the call has returned true.
        std::optional<std::vector<kalvren::peertopeer::Swap>> swaps;
        if (!db.GetAllSwaps(swaps, std::string(kalvren::test::kTakerId)) || swaps->size() != std::size_t(state.range(0)))
            state.SkipWithError("read failed");
    }
    // Reports swaps per second, which lets runs of different table sizes be compared.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(GetAllSwaps)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The rows are written through KalvrenDatabase, so this reads the same documents as GetAllSwaps.
// It stops at parsed JSON and builds no Swap objects.
void RawGetAllSwaps(benchmark::State& state)
{
    FreshDatabase fresh;
    const KalvrenDatabase db;
    StoreSwaps(db, state.range(0));
    RawConnection raw(fresh.File());
    for (auto _ : state) {
        // Prepared and finalized inside the loop, so compiling the query counts towards each read.
        // Result columns count from 0, which makes json_data column 1.
        sqlite3_stmt* select = raw.Prepare("SELECT order_id, json_data FROM swaps;");
        std::vector<nlohmann::json> documents;
        while (sqlite3_step(select) == SQLITE_ROW)
            documents.push_back(nlohmann::json::parse(ColumnText(select, 1)));
        sqlite3_finalize(select);
        if (documents.size() != std::size_t(state.range(0)))
            state.SkipWithError("read failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(RawGetAllSwaps)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// A new hash each time, stored in a call of its own; set against HistoryBatch it shows what
// storing entries together saves.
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

// A pass's worth of entries, stored again over the same rows as the next pass does.
void HistoryBatch(benchmark::State& state)
{
    FreshDatabase fresh;
    const KalvrenDatabase db;
    // Built before timing. The first iteration adds the rows, and later ones meet the same hashes
    // again.
    const kalvren::core::AddressHistory history = HistoryEntries(state.range(0));
    for (auto _ : state) {
        if (!db.AddUpdateTransactionHistory(history))
            state.SkipWithError("write failed");
    }
}
BENCHMARK(HistoryBatch)->Arg(100)->Unit(benchmark::kMillisecond);

void RawHistoryBatch(benchmark::State& state)
{
    FreshDatabase fresh;
    RawConnection raw(fresh.File());
    // Compiled once and reused for every row. entry_index is fixed at 0 in the text, so nine
    // columns need only eight parameters, and parameter 3 is the amount. The backquotes are needed
    // because from and to are SQL keywords.
    sqlite3_stmt* upsert = raw.Prepare("INSERT OR REPLACE INTO transactions_history (tx_hash, currency_name, "
                                       "entry_index, amount, direction, `from`, `to`, timestamp, mined) VALUES "
                                       "(?, ?, 0, ?, ?, ?, ?, ?, ?);");
    for (auto _ : state) {
        // One transaction around the pass means one synced commit for all 100 rows; without it
        // each row would be its own commit.
        raw.Exec("BEGIN;");
        for (std::int64_t n = 0; n < state.range(0); ++n) {
            const AddressHistoryEntry entry = HistoryEntry(n);
            // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text.
            sqlite3_bind_text(upsert, 1, entry.tx_hash.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(upsert, 2, entry.currency_name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(upsert, 3, entry.amount.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(upsert, 4, entry.direction);
            sqlite3_bind_text(upsert, 5, entry.from->front().c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(upsert, 6, entry.to->front().c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(upsert, 7, entry.timestamp);
            sqlite3_bind_int(upsert, 8, entry.mined);
            if (sqlite3_step(upsert) != SQLITE_DONE)
                state.SkipWithError("write failed");
            // A stepped statement must be reset before new values can be bound to it. The old
            // bindings survive the reset, but the next turn replaces all eight.
            sqlite3_reset(upsert);
        }
        raw.Exec("COMMIT;");
    }
    // Has to come before raw is destroyed, since an open statement would keep the connection from
    // closing.
    sqlite3_finalize(upsert);
}
BENCHMARK(RawHistoryBatch)->Arg(100)->Unit(benchmark::kMillisecond);

void GetAllTransactionHistory(benchmark::State& state)
{
    FreshDatabase fresh;
    const KalvrenDatabase db;
    // Kept for its size, against which every read in the loop is checked.
    const kalvren::core::AddressHistory history = StoreHistory(db, state.range(0));
    for (auto _ : state) {
        std::optional<kalvren::core::AddressHistory> stored;
        if (!db.GetAllTransactionHistory(stored) || stored->size() != history.size())
            state.SkipWithError("read failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(GetAllTransactionHistory)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void RawGetAllTransactionHistory(benchmark::State& state)
{
    FreshDatabase fresh;
    const KalvrenDatabase db;
    const kalvren::core::AddressHistory history = StoreHistory(db, state.range(0));
    RawConnection raw(fresh.File());
    for (auto _ : state) {
        // The joined text is a temporary that lives until Prepare has returned, which is long
        // enough because SQLite keeps its own copy of the SQL.
        sqlite3_stmt* select = raw.Prepare((std::string(kRawHistorySelect) + ";").c_str());
        kalvren::core::AddressHistory stored;
        // Each row is turned into an AddressHistoryEntry, so the baseline pays for building the
        // entries as well as for reading them.
        while (sqlite3_step(select) == SQLITE_ROW)
            stored.push_back(RawHistoryRow(select));
        sqlite3_finalize(select);
        if (stored.size() != history.size())
            state.SkipWithError("read failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(RawGetAllTransactionHistory)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void GetTransactionHistory(benchmark::State& state)
{
    FreshDatabase fresh;
    const KalvrenDatabase db;
    StoreHistory(db, 1000);
    std::int64_t n = 0;
    for (auto _ : state) {
        std::optional<AddressHistoryEntry> entry;
        // The remainder walks through tx-0 to tx-999 and starts over, so every hash asked for is
        // stored and no single row is favoured. The entry is tested separately from the call's
        // result, so a lookup that succeeds without a match also counts as a failure.
        if (!db.GetTransactionHistory("tx-" + std::to_string(n++ % 1000), entry) || !entry)
            state.SkipWithError("read failed");
    }
}
BENCHMARK(GetTransactionHistory)->Unit(benchmark::kMillisecond);

void RawGetTransactionHistory(benchmark::State& state)
{
    FreshDatabase fresh;
    const KalvrenDatabase db;
    StoreHistory(db, 1000);
    RawConnection raw(fresh.File());
    // Joined once before timing, while the statement is compiled on each lookup. Should a hash
    // have several entries, the one with the lowest index is taken.
    const std::string text = std::string(kRawHistorySelect) + " WHERE tx_hash = ? ORDER BY entry_index LIMIT 1;";
    std::int64_t n = 0;
    for (auto _ : state) {
        sqlite3_stmt* select = raw.Prepare(text.c_str());
        const std::string hash = "tx-" + std::to_string(n++ % 1000);
        sqlite3_bind_text(select, 1, hash.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(select) != SQLITE_ROW)
            state.SkipWithError("read failed");
        // The row has to be read before the statement is finalized, because its column values are
        // freed with it.
        benchmark::DoNotOptimize(RawHistoryRow(select));
        sqlite3_finalize(select);
    }
}
BENCHMARK(RawGetTransactionHistory)->Unit(benchmark::kMillisecond);

} // namespace
