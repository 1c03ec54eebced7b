/*
 * Gives each thread its own database connection, held in t_instance and registered in the
 * process's DatabaseStore. Instance() creates the object on first use, Open() reads the store's
 * configuration and opens the file, and queries and transactions then run on that connection. The
 * registry lets one thread close the connections of others, as a change of configuration needs.
 * SqlScopedLock keeps whole operations apart, while the store's mutex guards its configuration and
 * registry; where both are held, SqlScopedLock is taken first.
 */
#include "database/SqlDatabase.h"

#include "common/Log.h"
#include "common/ProcessStore.h"
#include "database/DatabaseFiles.h"
#include "database/DatabaseStore.h"
#include "database/SqlScopedLock.h"

#include <QDir>
#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <set>

namespace kalvren::core::database {
namespace {

thread_local std::unique_ptr<SqlDatabase> t_instance;

// SQLite creates a new file with the process's default permissions; an empty file made here
// first is one it takes as a new database, and it never holds data readable by others.
void CreateOwnerOnlyFile(const QString& file)
{
    QFile created(file);
    // NewOnly makes the open fail if the file exists, so an existing database is neither truncated
    // nor given new permissions here.
    if (created.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        created.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

DatabaseStore& DatabaseStore::Live()
{
    return common::ProcessStore<DatabaseStore>::Get("The database");
}

DatabaseStore::~DatabaseStore()
{
    const SqlScopedLock databaseLock;
    // A copy, because Detach erases the object from connections, which would break a loop over the
    // set itself. The store's mutex is not held here, as Detach takes it and it is not recursive.
    const std::set<SqlDatabase*> registered = connections;
    for (SqlDatabase* connection : registered)
        connection->Detach();
}

SqlDatabase::SqlDatabase(DatabaseStore& store)
    : store_(&store)
{
    std::lock_guard<std::mutex> lock(store.mutex);
    database_ = std::make_unique<QSqlDatabase>(QSqlDatabase::addDatabase(store.config.database_type, GetConnectionName()));
    store.connections.insert(this);
}

SqlDatabase::~SqlDatabase()
{
    // Closing may end the journal: never in the middle of another thread's operation or move.
    const SqlScopedLock databaseLock;
    Detach();
}

// Does its work once per object: a null store_ marks one already detached by ~DatabaseStore, so
// ~SqlDatabase does not touch a store that is gone.
void SqlDatabase::Detach()
{
    if (store_ == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(store_->mutex);
        store_->connections.erase(this);
    }
    store_ = nullptr;
    const QString name = database_->connectionName();
    database_->close();
    // Qt keeps a connection in use while any handle to it lives.
    database_.reset();
    QSqlDatabase::removeDatabase(name);
}

// Connections are closed but stay registered, and their next Open() reads the new configuration.
// The lock spans both steps, so no operation under it can reopen the old file in between; the
// guard inside CloseAll just nests.
void SqlDatabase::SetDatabaseConfig(const SqlDatabaseConfig& config)
{
    const SqlScopedLock databaseLock;
    CloseAll();
    DatabaseStore& store = DatabaseStore::Live();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.config = config;
}

SqlDatabaseConfig SqlDatabase::GetDatabaseConfig()
{
    DatabaseStore& store = DatabaseStore::Live();
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.config;
}

SqlDatabase* SqlDatabase::Instance()
{
    DatabaseStore& store = DatabaseStore::Live();
    // An object left from an earlier run was detached when that run's store went.
    if (!t_instance || t_instance->store_ != &store)
        t_instance.reset(new SqlDatabase(store));
    return t_instance.get();
}

bool SqlDatabase::HoldsEarlierConnection()
{
    return t_instance && t_instance->store_ != &DatabaseStore::Live();
}

void SqlDatabase::Remove()
{
    t_instance.reset();
}

void SqlDatabase::CloseAll()
{
    // No other thread is inside an operation while the lock is held, so no query of a closed
    // connection is alive.
    const SqlScopedLock databaseLock;
    DatabaseStore& store = DatabaseStore::Live();
    std::lock_guard<std::mutex> lock(store.mutex);
    for (SqlDatabase* connection : store.connections)
        connection->Close();
}

// Qt ties a connection to the thread that made it, so the thread's id serves as a name distinct
// from those of other running threads.
QString SqlDatabase::GetConnectionName()
{
    return QString::number(static_cast<std::uint64_t>(reinterpret_cast<quintptr>(QThread::currentThreadId())));
}

bool SqlDatabase::Open()
{
    if (!IsValid())
        return false;
    if (database_->isOpen())
        return true;

    const SqlDatabaseConfig config = GetDatabaseConfig();
    if (!QDir().mkpath(config.database_path)) {
        KLOG(log::Database, log::error) << "Database open failed: path to database not created.";
        return false;
    }
    const QString file = config.GetDatabaseFile();
    CreateOwnerOnlyFile(file);
    database_->setDatabaseName(file);
    if (!database_->open()) {
        KLOG(log::Database, log::error) << "Database open failed (" << file << "): " << database_->lastError().text();
        return false;
    }
    RestrictDatabaseFilesToOwner(file);
    if (!SetDatabasePragmas()) {
        database_->close();
        return false;
    }
    return true;
}

void SqlDatabase::Close()
{
    if (database_)
        database_->close();
}

bool SqlDatabase::IsOpen() const
{
    return IsValid() && database_->isOpen();
}

bool SqlDatabase::IsValid() const
{
    return database_ && database_->isValid();
}

SqlQuery SqlDatabase::CreateQuery() const
{
    return SqlQuery(*database_);
}

SqlQuery SqlDatabase::CreateQuery(const QString& text) const
{
    return SqlQuery(text, *database_);
}

bool SqlDatabase::Transaction()
{
    if (!IsValid())
        return false;
    if (database_->transaction())
        return true;
    KLOG(log::Database, log::error) << "Transaction failed! " << database_->lastError().text();
    return false;
}

bool SqlDatabase::Commit()
{
    if (!IsValid())
        return false;
    if (database_->commit())
        return true;
    KLOG(log::Database, log::error) << "Commit failed! " << database_->lastError().text();
    return false;
}

bool SqlDatabase::Rollback()
{
    if (!IsValid())
        return false;
    if (database_->rollback())
        return true;
    KLOG(log::Database, log::error) << "Rollback failed! " << database_->lastError().text();
    return false;
}

// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, so 0 means an
// open transaction, even one begun by a plain statement instead of Transaction(). Without a handle
// the answer is false.
bool SqlDatabase::InTransaction() const
{
    sqlite3* const connection = NativeHandle();
    return connection != nullptr && sqlite3_get_autocommit(connection) == 0;
}

sqlite3* SqlDatabase::NativeHandle() const
{
    if (!IsOpen())
        return nullptr;
    const QVariant handle = database_->driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    // data() points at the stored pointer, not at the database, hence the extra level of
    // indirection.
    return *static_cast<sqlite3* const*>(handle.data());
}

bool SqlDatabase::SetDatabasePragmas()
{
    if (!IsValid())
        return false;
    SqlQuery query(*database_);
    if (!query.Prepare("PRAGMA journal_mode = WAL;") || !query.Exec())
        return false;
    query.clear();
    return query.Prepare("PRAGMA synchronous = FULL;") && query.Exec();
}

} // namespace kalvren::core::database
