#pragma once

#include "database/SqlDatabase.h"
#include "database/SqlScopedLock.h"

namespace kalvren::core::database {

// The guard of one database operation: takes the process-wide lock and opens the calling
// thread's connection; its end closes and removes that connection and then releases the lock,
// also when an exception leaves the scope. Ask IsOpen before using the connection.
class SqlScopedConnection {
public:
    SqlScopedConnection();
    ~SqlScopedConnection();
    SqlScopedConnection(const SqlScopedConnection&) = delete;
    SqlScopedConnection& operator=(const SqlScopedConnection&) = delete;

    bool IsOpen() const;
    SqlDatabase* GetDatabase();
    const SqlDatabase* GetDatabase() const;

private:
    SqlScopedLock lock_;
};

} // namespace kalvren::core::database
