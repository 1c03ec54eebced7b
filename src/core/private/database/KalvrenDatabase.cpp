#include "database/KalvrenDatabase.h"

#include "common/Log.h"
#include "database/DatabaseFiles.h"
#include "database/DatabaseRowAccess.h"
#include "database/SqlScopedConnection.h"

#include <QFile>

namespace kalvren::core::database {
namespace {

// 1: history keyed by transaction hash alone. 2: keyed by hash, currency and entry position.
constexpr qlonglong kDatabaseVersion = 2;

const QString kVersionTable = "CREATE TABLE version (database_version BIGINT NOT NULL,product_version_major BIGINT "
                              "NOT NULL,product_version_minor BIGINT NOT NULL,product_version_patch BIGINT NOT "
                              "NULL,product_version_full TEXT NOT NULL);";
const QString kOrdersTable = "CREATE TABLE orders (order_id  TEXT PRIMARY KEY NOT NULL,json_data BLOB NOT NULL);";
const QString kAcceptedOrdersTable
    = "CREATE TABLE accepted_orders (order_id TEXT PRIMARY KEY NOT NULL,json_data BLOB NOT NULL);";
const QString kSwapsTable = "CREATE TABLE swaps (order_id  TEXT PRIMARY KEY NOT NULL,json_data BLOB NOT NULL,state     "
                            "BIGINT NOT NULL);";
const QString kBtcLikeTable = "CREATE TABLE btclike_transaction_verbose (tx_hash      TEXT   PRIMARY KEY NOT "
                              "NULL,json_data    BLOB   NOT NULL,block_height BIGINT NOT NULL,timestamp    BIGINT "
                              "NOT NULL);";
const QString kEthLikeTable = "CREATE TABLE ethlike_transaction_verbose (tx_hash      TEXT   PRIMARY KEY NOT "
                              "NULL,type         TEXT   NOT NULL,json_data    BLOB   NOT NULL,block_height BIGINT NOT "
                              "NULL,timestamp    BIGINT NOT NULL);";
const QString kHistoryTable = "CREATE TABLE transactions_history (tx_hash       TEXT    NOT NULL,currency_name TEXT "
                              "   NOT NULL,entry_index   BIGINT  NOT NULL,amount        TEXT    NOT NULL,direction "
                              "    BOOLEAN NOT NULL,[from]        TEXT    NOT NULL,[to]          TEXT    "
                              "NULL,timestamp     BIGINT  NOT NULL,mined         BOOLEAN NOT NULL,PRIMARY KEY "
                              "(tx_hash, currency_name, entry_index));";

// A table of its own, which a program that does not know it leaves alone: no version change.
const QString kLastBalancesTable
    = "CREATE TABLE last_balances (currency_name TEXT PRIMARY KEY NOT NULL,balance TEXT NOT NULL);";

// Version 1 kept one history row per transaction; its rows become the first entries.
const QStringList kHistoryMigration = {
    "ALTER TABLE transactions_history RENAME TO transactions_history_v1;",
    kHistoryTable,
    "INSERT INTO transactions_history (tx_hash, currency_name, entry_index, amount, direction, [from], [to], "
    "timestamp, mined) SELECT tx_hash, currency_name, 0, amount, direction, [from], [to], timestamp, mined FROM "
    "transactions_history_v1;",
    "DROP TABLE transactions_history_v1;",
};

// Rows written before fees were kept read with no fee (NULL), not with a fee of 0.
const QString kHistoryFeeColumn = "ALTER TABLE transactions_history ADD COLUMN fee TEXT NULL;";

QString DatabaseFileOf(const std::optional<SqlDatabaseConfig>& config)
{
    return (config ? *config : SqlDatabase::GetDatabaseConfig()).GetDatabaseFile();
}

// Runs each statement in turn; the first failure rolls the caller's transaction back.
bool ExecOrRollback(SqlDatabase& database, const QStringList& statements)
{
    for (const QString& statement : statements) {
        SqlQuery query = database.CreateQuery();
        if (!query.Prepare(statement) || !query.Exec()) {
            database.Rollback();
            return false;
        }
    }
    return true;
}

bool CreateTableWhenMissing(SqlDatabase& database, const QString& table, const QString& statement)
{
    if (KalvrenDatabase::CheckDatabaseTableExists(database, table))
        return true;
    return ExecOrRollback(database, { statement });
}

bool HasHistoryColumn(SqlDatabase& database, const QString& column)
{
    SqlQuery query = database.CreateQuery();
    if (!query.Prepare("PRAGMA table_info(transactions_history);") || !query.Exec())
        return false;
    while (query.next()) {
        if (query.value(1).toString() == column)
            return true;
    }
    return false;
}

bool RaiseVersion(SqlDatabase& database)
{
    SqlQuery query = database.CreateQuery();
    if (!query.Prepare("UPDATE version SET database_version = :database_version WHERE database_version < "
                       ":database_version;"))
        return false;
    query.bindValue(":database_version", kDatabaseVersion);
    if (!query.Exec()) {
        database.Rollback();
        return false;
    }
    return true;
}

} // namespace

bool KalvrenDatabase::CheckDatabaseExists(const std::optional<SqlDatabaseConfig>& config)
{
    return QFile::exists(DatabaseFileOf(config));
}

bool KalvrenDatabase::CreateDatabase(const std::optional<SqlDatabaseConfig>& config)
{
    SqlDatabase::Remove();
    if (config)
        SqlDatabase::SetDatabaseConfig(*config);
    SqlDatabase* database = SqlDatabase::Instance();
    const bool opened = database->Open();
    if (opened)
        database->Close();
    return opened;
}

bool KalvrenDatabase::RemoveDatabase(const std::optional<SqlDatabaseConfig>& config)
{
    const SqlScopedLock lock;
    SqlDatabase::CloseAll();
    return MoveDatabaseFilesAside(DatabaseFileOf(config)).has_value();
}

KalvrenDatabase::StartResult KalvrenDatabase::OpenForUse(const std::optional<SqlDatabaseConfig>& config)
{
    StartResult result;
    if (CreateDatabase(config) && CreateOrUpdateTables())
        return { true, std::nullopt };
    const QString file = DatabaseFileOf(std::nullopt);
    if (!IsUnreadableDatabase(file)) {
        KLOG(log::Database, log::error) << "Database " << file << " cannot be used";
        return result;
    }
    KLOG(log::Database, log::error) << "Database " << file << " is unreadable: moved aside, a new one is made";
    {
        // No connection of any thread may write into the file once it is moved.
        const SqlScopedLock lock;
        SqlDatabase::CloseAll();
        result.movedAsideTo = MoveDatabaseFilesAside(file);
    }
    if (!result.movedAsideTo)
        return result;
    result.ready = CreateDatabase() && CreateOrUpdateTables();
    return result;
}

bool KalvrenDatabase::CreateOrUpdateTables(const std::optional<SqlDatabaseConfig>&)
{
    SqlScopedConnection connection;
    if (!connection.IsOpen())
        return false;
    SqlDatabase& database = *connection.GetDatabase();
    if (!database.Transaction())
        return false;
    const bool created = CreateOrUpdateVersionTable(database) && CreateOrUpdateOrdersTable(database)
        && CreateOrUpdateSwapsTable(database) && CreateOrUpdateBtcLikeTransactionVerboseTable(database)
        && CreateOrUpdateEthLikeTransactionVerboseTable(database) && CreateOrUpdateTransactionsHistoryTable(database)
        && CreateTableWhenMissing(database, "last_balances", kLastBalancesTable) && RaiseVersion(database);
    return created && CommitOrRollback(database);
}

bool KalvrenDatabase::CheckDatabaseTableExists(SqlDatabase& database, const QString& table)
{
    SqlQuery query = database.CreateQuery();
    if (!query.Prepare("SELECT name FROM sqlite_master WHERE type='table' AND name=:table_name;"))
        return false;
    query.bindValue(":table_name", table);
    return query.Exec() && query.next() && query.value(0).toString() == table;
}

bool KalvrenDatabase::CreateOrUpdateVersionTable(SqlDatabase& database)
{
    if (CheckDatabaseTableExists(database, "version"))
        return true;
    if (!ExecOrRollback(database, { kVersionTable }))
        return false;
    SqlQuery query = database.CreateQuery();
    if (!query.Prepare("INSERT INTO version (database_version, product_version_major, product_version_minor, "
                       "product_version_patch, product_version_full) VALUES (:database_version, "
                       ":product_version_major, :product_version_minor, :product_version_patch, "
                       ":product_version_full);"))
        return false;
    query.bindValue(":database_version", kDatabaseVersion);
    query.bindValue(":product_version_major", 1);
    query.bindValue(":product_version_minor", 1);
    query.bindValue(":product_version_patch", 0);
    query.bindValue(":product_version_full", QString("v1.1.0-beta"));
    if (!query.Exec()) {
        database.Rollback();
        return false;
    }
    return true;
}

bool KalvrenDatabase::CreateOrUpdateOrdersTable(SqlDatabase& database)
{
    return CreateTableWhenMissing(database, "orders", kOrdersTable)
        && CreateTableWhenMissing(database, "accepted_orders", kAcceptedOrdersTable);
}

bool KalvrenDatabase::CreateOrUpdateSwapsTable(SqlDatabase& database)
{
    return CreateTableWhenMissing(database, "swaps", kSwapsTable);
}

bool KalvrenDatabase::CreateOrUpdateBtcLikeTransactionVerboseTable(SqlDatabase& database)
{
    return CreateTableWhenMissing(database, "btclike_transaction_verbose", kBtcLikeTable);
}

bool KalvrenDatabase::CreateOrUpdateEthLikeTransactionVerboseTable(SqlDatabase& database)
{
    return CreateTableWhenMissing(database, "ethlike_transaction_verbose", kEthLikeTable);
}

bool KalvrenDatabase::CreateOrUpdateTransactionsHistoryTable(SqlDatabase& database)
{
    if (!CheckDatabaseTableExists(database, "transactions_history")) {
        if (!ExecOrRollback(database, { kHistoryTable }))
            return false;
    } else if (!HasHistoryColumn(database, "entry_index")) {
        KLOG(log::Database, log::info) << "Moving the transaction history to the layout that keeps every entry";
        if (!ExecOrRollback(database, kHistoryMigration))
            return false;
    }
    // Every layout gains the fee the same way, so new and kept tables read alike.
    if (HasHistoryColumn(database, "fee"))
        return true;
    return ExecOrRollback(database, { kHistoryFeeColumn });
}

bool KalvrenDatabase::TryExec(SqlQuery& query, SqlDatabase& database) const
{
    return query.Exec() && CommitOrRollback(database);
}

} // namespace kalvren::core::database
