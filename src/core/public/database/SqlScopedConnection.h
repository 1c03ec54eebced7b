#pragma once

#include "database/SqlDatabase.h"
#include "database/SqlScopedLock.h"

namespace kalvren::core::database {

// The guard of one database operation: takes the process-wide lock and opens the calling
// thread's connection unless it is open already; its end releases the lock and leaves the
// connection open for the thread's next operation; one that did not open is removed. Ask
// IsOpen before using the connection.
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
    bool open_ = false;
};

} // namespace kalvren::core::database
