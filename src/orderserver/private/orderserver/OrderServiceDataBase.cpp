/*
 * Keeps the statistics in an SQLite file: a JSON state per id, and a row for each client, order or
 * swap action. Action rows go through InsertRow to InTransaction, which gives each write its own
 * lock and transaction, unless InOneTransaction has set m_batching and they join the transaction
 * it began. Reads and writes use SqlDatabase::Instance() as they find it, so OpenConnection has to
 * come before them. Database failures come back as false.
 */
#include "orderserver/OrderServiceDataBase.h"

#include "common/SysPaths.h"
#include "database/DatabaseRowAccess.h"
#include "database/SqlDatabase.h"
#include "database/SqlQuery.h"
#include "database/SqlScopedConnection.h"
#include "database/SqlScopedLock.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <functional>

namespace kalvren::orderservice::database {
namespace {

using core::database::SqlDatabase;
using core::database::SqlQuery;

// Each table is dropped before it is created, so running this on an existing database discards its
// rows. Volumes are TEXT, which keeps the amounts exactly as the orders carry them instead of
// rounding them to a floating-point number.
const QStringList kSchema = {
    "DROP TABLE IF EXISTS stat_state;",
    "CREATE TABLE stat_state (id   INTEGER PRIMARY KEY NOT NULL,data TEXT NOT NULL);",
    "DROP TABLE IF EXISTS client_connection_actions;",
    "CREATE TABLE client_connection_actions (id          INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,timestamp   "
    "INTEGER NOT NULL,client_uuid TEXT NOT NULL,action      TEXT NOT NULL);",
    "DROP TABLE IF EXISTS order_actions;",
    "CREATE TABLE order_actions (id             INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,timestamp      INTEGER NOT "
    "NULL,maker_uuid     TEXT NOT NULL,order_id       TEXT NOT NULL,maker_currency TEXT NOT NULL,maker_volume   TEXT "
    "NOT NULL,taker_currency TEXT NOT NULL,taker_volume   TEXT NOT NULL,action         TEXT NOT NULL);",
    "DROP TABLE IF EXISTS swap_actions;",
    "CREATE TABLE swap_actions (id             INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,timestamp      INTEGER NOT "
    "NULL,maker_uuid     TEXT NOT NULL,taker_uuid     TEXT NOT NULL,order_id       TEXT NOT NULL,maker_currency TEXT "
    "NOT NULL,maker_volume   TEXT NOT NULL,taker_currency TEXT NOT NULL,taker_volume   TEXT NOT NULL,action         "
    "TEXT NOT NULL);",
};

const QString kInsertClientConnectionAction = "INSERT INTO client_connection_actions (timestamp, client_uuid, "
                                              "action)VALUES (:timestamp, :client_uuid, :action);";
const QString kInsertOrderAction = "INSERT INTO order_actions (timestamp, maker_uuid, order_id, maker_currency, "
                                   "maker_volume, taker_currency, taker_volume, action)VALUES (:timestamp, "
                                   ":maker_uuid, :order_id, :maker_currency, :maker_volume, :taker_currency, "
                                   ":taker_volume, :action);";
const QString kInsertSwapAction = "INSERT INTO swap_actions (timestamp, maker_uuid, taker_uuid, order_id, "
                                  "maker_currency, maker_volume, taker_currency, taker_volume, action)VALUES "
                                  "(:timestamp, :maker_uuid, :taker_uuid, :order_id, :maker_currency, :maker_volume, "
                                  ":taker_currency, :taker_volume, :action);";

// Binds what the order and swap inserts share, with the alpha asset as the maker's side and the
// beta asset as the taker's. A placeholder renamed here must be renamed in both statements.
void BindOrder(SqlQuery& query, const QDateTime& time, const order::Order& order, const QString& action)
{
    query.bindValue(":timestamp", static_cast<qint64>(time.toMSecsSinceEpoch()));
    query.bindValue(":maker_uuid", QString::fromStdString(order.maker.network_identity.id));
    query.bindValue(":order_id", QString::fromStdString(order.id));
    query.bindValue(":maker_currency", QString::fromStdString(order.alpha_asset.name));
    query.bindValue(":maker_volume", QString::fromStdString(order.alpha_asset.nominal_amount));
    query.bindValue(":taker_currency", QString::fromStdString(order.beta_asset.name));
    query.bindValue(":taker_volume", QString::fromStdString(order.beta_asset.nominal_amount));
    query.bindValue(":action", action);
}

} // namespace

OrderServiceDataBase::OrderServiceDataBase(bool testnet) : m_testnet(testnet) {}

// One operation on the calling thread's open connection, under the process-wide lock and in
// one transaction that every failure rolls back, so a failed write never leaves the
// long-lived connection inside an open transaction. Within InOneTransaction the operation
// runs in that transaction, which holds the lock.
bool OrderServiceDataBase::InTransaction(const std::function<bool(SqlDatabase&)>& work) const
{
    // SQLite does not nest transactions, so a second one must not be started here. The result goes
    // back to the writer, while the commit is left to InOneTransaction.
    if (m_batching)
        return work(*SqlDatabase::Instance());
    // Taken before the transaction begins and, as a local, released only after the commit or
    // rollback has been done.
    core::database::SqlScopedLock lock;
    SqlDatabase& database = *SqlDatabase::Instance();
    if (!database.Transaction())
        return false;
    if (!work(database)) {
        database.Rollback();
        return false;
    }
    return core::database::CommitOrRollback(database);
}

bool OrderServiceDataBase::InsertRow(const QString& statement, const std::function<void(SqlQuery&)>& bind) const
{
    // Capturing by reference is enough, as InTransaction runs the lambda before it returns.
    // Prepare has to come before `bind`, which fills the placeholders of the prepared statement.
    return InTransaction([&](SqlDatabase& database) {
        SqlQuery query = database.CreateQuery();
        if (!query.Prepare(statement))
            return false;
        bind(query);
        return query.Exec();
    });
}

bool OrderServiceDataBase::InOneTransaction(const std::function<void()>& writes) const
{
    core::database::SqlScopedLock lock;
    SqlDatabase& database = *SqlDatabase::Instance();
    if (!database.Transaction())
        return false;
    // While this is set, the writes that `writes` makes skip the lock and the transaction of their
    // own. The value returned here tells of beginning and committing only; what a single write
    // returned is known to `writes` alone.
    m_batching = true;
    writes();
    m_batching = false;
    return core::database::CommitOrRollback(database);
}

OrderServiceDataBase::~OrderServiceDataBase()
{
    SqlDatabase::Remove();
}

// Built anew on each call from m_testnet, so that checking, creating, opening and removing all
// mean the same file.
core::database::SqlDatabaseConfig OrderServiceDataBase::GetDatabaseConfig() const
{
    core::database::SqlDatabaseConfig config;
    config.SetDatabaseType("QSQLITE");
    config.database_name = "orderservice-stats.db";
    config.SetDatabasePath(syspaths::GetKalvrenOrderServerDatabasePath(m_testnet));
    return config;
}

bool OrderServiceDataBase::CheckDatabaseExists() const
{
    return QFile::exists(GetDatabaseConfig().GetDatabaseFile());
}

bool OrderServiceDataBase::CreateDatabase() const
{
    SqlDatabase::Remove();
    SqlDatabase::SetDatabaseConfig(GetDatabaseConfig());
    SqlDatabase* database = SqlDatabase::Instance();
    // Opening makes SQLite create a missing file. It is closed again because CreateDatabaseSchemas
    // works on a scoped connection of its own.
    if (!database->Open())
        return false;
    database->Close();
    return CreateDatabaseSchemas();
}

bool OrderServiceDataBase::CreateDatabaseSchemas() const
{
    core::database::SqlScopedConnection connection;
    if (!connection.IsOpen())
        return false;
    SqlDatabase& database = *connection.GetDatabase();
    // SQLite can roll back table changes too, so a statement failing midway brings the dropped
    // tables back with their rows.
    if (!database.Transaction())
        return false;
    // One query for each statement, as a prepared SQLite query runs only a single one.
    for (const QString& statement : kSchema) {
        SqlQuery query = database.CreateQuery();
        if (!query.Prepare(statement) || !query.Exec()) {
            database.Rollback();
            return false;
        }
    }
    return core::database::CommitOrRollback(database);
}

bool OrderServiceDataBase::RemoveDatabase() const
{
    // The connection goes first, so that the files are not deleted while it has them open.
    SqlDatabase::Remove();
    const QString file = GetDatabaseConfig().GetDatabaseFile();
    // A journal left beside a new file of the same name would be played into it.
    QFile::remove(file + "-wal");
    QFile::remove(file + "-shm");
    // Only the main file decides the result: the two beside it may well not exist. Without a main
    // file this is false.
    return QFile::remove(file);
}

bool OrderServiceDataBase::OpenConnection() const
{
    SqlDatabase::Remove();
    SqlDatabase::SetDatabaseConfig(GetDatabaseConfig());
    return SqlDatabase::Instance()->Open();
}

void OrderServiceDataBase::CloseConnection() const
{
    SqlDatabase::Remove();
}

bool OrderServiceDataBase::AddUpdateStatState(int id, const StatState& state) const
{
    // Currency names come from clients: text that is not UTF-8 is replaced, never thrown on.
    const QString data = QString::fromStdString(
        nlohmann::json(state).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // Lookup and write share one transaction and one hold of the lock, so no other writer that
    // takes the lock can add the row between them.
    return InTransaction([&](SqlDatabase& database) {
        bool exists = false;
        {
            // In a block of its own, so that the SELECT is finished and destroyed before the write
            // and the commit.
            SqlQuery lookup = database.CreateQuery();
            if (!lookup.Prepare("SELECT id FROM stat_state WHERE id = :id;"))
                return false;
            lookup.bindValue(":id", id);
            if (!lookup.Exec())
                return false;
            exists = lookup.next() && lookup.value(0).toInt() == id;
        }
        SqlQuery write = database.CreateQuery();
        if (!write.Prepare(exists ? "UPDATE stat_state SET data = :data WHERE id = :id;"
                                  : "INSERT INTO stat_state (id, data) VALUES (:id, :data);"))
            return false;
        write.bindValue(":id", id);
        write.bindValue(":data", data);
        return write.Exec();
    });
}

// True means that the query worked, not that a state was found: with no row, or with unusable text
// in it, `result` stays as the caller passed it.
bool OrderServiceDataBase::GetStatState(int id, std::optional<StatState>& result) const
{
    return InTransaction([&](SqlDatabase& database) {
        SqlQuery query = database.CreateQuery();
        if (!query.Prepare("SELECT data FROM stat_state WHERE id = :id;"))
            return false;
        query.bindValue(":id", id);
        if (!query.Exec())
            return false;
        if (!query.next())
            return true;
        // The last two arguments turn exceptions off and let comments pass. Broken text thus gives
        // a discarded value, which counts as no state, just like a JSON null.
        const auto json = nlohmann::json::parse(query.value(0).toString().toStdString(), nullptr, false, true);
        if (json.is_null() || json.is_discarded())
            return true;
        StatState state;
        from_json(json, state);
        // Assigned only once from_json has filled the local state, so `result` never holds a
        // half-read one.
        result = std::move(state);
        return true;
    });
}

bool OrderServiceDataBase::AddClientConnectionAction(const QDateTime& time, const QUuid& client, const QString& action) const
{
    return InsertRow(kInsertClientConnectionAction, [&](SqlQuery& query) {
        query.bindValue(":timestamp", static_cast<qint64>(time.toMSecsSinceEpoch()));
        // Stored with the braces QUuid::toString writes, whereas maker and taker ids are stored as
        // the order carries them.
        query.bindValue(":client_uuid", client.toString());
        query.bindValue(":action", action);
    });
}

bool OrderServiceDataBase::AddOrderAction(const QDateTime& time, const order::Order& order, const QString& action) const
{
    return InsertRow(kInsertOrderAction, [&](SqlQuery& query) { BindOrder(query, time, order, action); });
}

bool OrderServiceDataBase::AddSwapAction(const QDateTime& time, const order::Order& order, const QString& action) const
{
    return InsertRow(kInsertSwapAction, [&](SqlQuery& query) {
        BindOrder(query, time, order, action);
        // The column is NOT NULL, so a missing taker is stored as the text null, the same word the
        // metrics use.
        query.bindValue(
            ":taker_uuid", QString::fromStdString(order.taker ? order.taker->network_identity.id : std::string("null")));
    });
}

// Stops at the first failure. Called on its own, each order is committed separately: if the third
// of five fails, the first two stay stored and the last two are not tried. An empty list gives
// true.
bool OrderServiceDataBase::AddOrdersAction(const QDateTime& time, const order::Orders& orders, const QString& action) const
{
    for (const order::Order& order : orders) {
        if (!AddOrderAction(time, order, action))
            return false;
    }
    return true;
}

// Goes order by order like AddOrdersAction; called within InOneTransaction, the rows share a
// single commit instead of one each.
bool OrderServiceDataBase::AddSwapsAction(const QDateTime& time, const order::Orders& orders, const QString& action) const
{
    for (const order::Order& order : orders) {
        if (!AddSwapAction(time, order, action))
            return false;
    }
    return true;
}

} // namespace kalvren::orderservice::database
