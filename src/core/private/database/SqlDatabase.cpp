#include "database/SqlDatabase.h"

#include "common/Log.h"
#include "database/DatabaseFiles.h"
#include "database/SqlScopedLock.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QThread>

#include <cstdint>
#include <mutex>
#include <set>

namespace kalvren::core::database {
namespace {

// The configuration and every thread's connection object, so that a change of file closes
// them all.
std::mutex g_configMutex;
SqlDatabaseConfig g_config;
std::set<SqlDatabase*> g_connections;

thread_local std::unique_ptr<SqlDatabase> t_instance;

// SQLite creates a new file with the process's default permissions; an empty file made here
// first is one it takes as a new database, and it never holds data readable by others.
void CreateOwnerOnlyFile(const QString& file)
{
    QFile created(file);
    if (created.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        created.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

SqlDatabase::SqlDatabase()
{
    std::lock_guard<std::mutex> lock(g_configMutex);
    database_ = std::make_unique<QSqlDatabase>(QSqlDatabase::addDatabase(g_config.database_type, GetConnectionName()));
    g_connections.insert(this);
}

SqlDatabase::~SqlDatabase()
{
    // Closing may end the journal: never in the middle of another thread's operation or move.
    const SqlScopedLock databaseLock;
    {
        std::lock_guard<std::mutex> lock(g_configMutex);
        g_connections.erase(this);
    }
    const QString name = database_->connectionName();
    database_->close();
    // Qt keeps a connection in use while any handle to it lives.
    database_.reset();
    QSqlDatabase::removeDatabase(name);
}

void SqlDatabase::SetDatabaseConfig(const SqlDatabaseConfig& config)
{
    const SqlScopedLock databaseLock;
    CloseAll();
    std::lock_guard<std::mutex> lock(g_configMutex);
    g_config = config;
}

SqlDatabaseConfig SqlDatabase::GetDatabaseConfig()
{
    std::lock_guard<std::mutex> lock(g_configMutex);
    return g_config;
}

SqlDatabase* SqlDatabase::Instance()
{
    if (!t_instance)
        t_instance.reset(new SqlDatabase());
    return t_instance.get();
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
    std::lock_guard<std::mutex> lock(g_configMutex);
    for (SqlDatabase* connection : g_connections)
        connection->Close();
}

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
