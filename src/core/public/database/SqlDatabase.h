#pragma once

#include "database/SqlDatabaseConfig.h"
#include "database/SqlQuery.h"

#include <QSqlDatabase>
#include <QString>

#include <memory>

struct sqlite3;

namespace kalvren::core::database {

struct DatabaseStore;

// One thread's connection to the database file of the installed configuration. Every thread
// has its own, named after its thread id, kept open between operations and closed when the
// thread ends; nothing is pooled. Failures are a false result and a line in the database log;
// nothing here throws. The configuration and the connections are the live
// kalvren::ProcessStores's: when it goes every connection is closed and removed and the
// configuration forgotten.
class SqlDatabase {
public:
    ~SqlDatabase();
    SqlDatabase(const SqlDatabase&) = delete;
    SqlDatabase& operator=(const SqlDatabase&) = delete;

    // The configuration of every connection of the process. Every open connection is closed,
    // so a new one takes effect at each thread's next Open; the driver only for connection
    // objects made after it.
    static void SetDatabaseConfig(const SqlDatabaseConfig& config);
    static SqlDatabaseConfig GetDatabaseConfig();

    // The calling thread's connection object, made on first use.
    static SqlDatabase* Instance();
    // Whether the calling thread keeps a connection object of an earlier run's configuration,
    // which Instance() would replace. Ask it under the database lock.
    static bool HoldsEarlierConnection();
    // Destroys the calling thread's connection object, if any.
    static void Remove();
    // Closes the open connections of all threads, under the database lock; each reopens at its
    // next Open. Called before the database file is moved, removed or replaced: a connection
    // left open on a moved file would write into it, and on closing delete the journal of a
    // new file of the old name.
    static void CloseAll();
    // The calling thread's id in decimal.
    static QString GetConnectionName();

    // Creates the directory when missing, opens the file (owner-only permissions) and sets the
    // write-ahead journal and full synchronous mode. An open connection is left as it is. Call
    // it under the database lock, shared access at least.
    bool Open();
    void Close();
    bool IsOpen() const;
    bool IsValid() const;

    QSqlDatabase* GetDatabase() { return database_.get(); }
    const QSqlDatabase* GetDatabase() const { return database_.get(); }

    SqlQuery CreateQuery() const;
    SqlQuery CreateQuery(const QString& text) const;

    bool Transaction();
    bool Commit();
    bool Rollback();
    // Whether the open connection is inside a transaction; false when it is not open.
    bool InTransaction() const;
    // The open connection's SQLite handle (Qt's driver and this code share the one system
    // library); null when it is not open or no SQLite connection.
    sqlite3* NativeHandle() const;

    bool SetDatabasePragmas();

private:
    friend struct DatabaseStore;

    explicit SqlDatabase(DatabaseStore& store);
    // Leaves the store, closes the connection and removes it from Qt's list; under the database
    // lock. Nothing when already detached.
    void Detach();

    // Null once detached: the object is then inert.
    DatabaseStore* store_;
    std::unique_ptr<QSqlDatabase> database_;
};

} // namespace kalvren::core::database
