#pragma once

#include "database/SqlDatabaseConfig.h"
#include "database/SqlQuery.h"

#include <QSqlDatabase>
#include <QString>

#include <memory>

namespace kalvren::core::database {

// One thread's connection to the database file of the installed configuration. Every thread
// has its own, named after its thread id; nothing is pooled. Failures are a false result and
// a line in the database log; nothing here throws.
class SqlDatabase {
public:
    ~SqlDatabase();
    SqlDatabase(const SqlDatabase&) = delete;
    SqlDatabase& operator=(const SqlDatabase&) = delete;

    // The configuration of every connection of the process. A new one takes effect at the
    // next Open; the driver only for connection objects made after it.
    static void SetDatabaseConfig(const SqlDatabaseConfig& config);
    static SqlDatabaseConfig GetDatabaseConfig();

    // The calling thread's connection object, made on first use.
    static SqlDatabase* Instance();
    // Destroys the calling thread's connection object, if any.
    static void Remove();
    // The calling thread's id in decimal.
    static QString GetConnectionName();

    // Creates the directory when missing, opens the file (owner-only permissions) and sets the
    // write-ahead journal and full synchronous mode. An open connection is left as it is.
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

    bool SetDatabasePragmas();

private:
    SqlDatabase();

    std::unique_ptr<QSqlDatabase> database_;
};

} // namespace kalvren::core::database
