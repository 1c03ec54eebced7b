#pragma once

#include "database/SqlDatabase.h"
#include "database/SqlScopedLock.h"

#include <optional>

namespace kalvren::core::database {

// The guard of one database operation: takes the process-wide lock and opens the calling
// thread's connection unless it is open already; its end releases the lock and leaves the
// connection open for the thread's next operation; one that did not open is removed. A
// transaction the operation began and left open (it returned on a failure) is rolled back at
// its end, so one failed statement cannot keep every later operation of the thread from
// starting its own; an operation inside another's transaction leaves that one alone. Ask
// IsOpen before using the connection.
//
// An operation that only reads asks for shared access: it then runs beside other threads'
// reads, its connection opened if need be, never beside a write or a close or move of the
// file. Only replacing a connection object of an earlier run, or a failed open, is done
// with exclusive access.
class SqlScopedConnection {
public:
    explicit SqlScopedConnection(SqlScopedLock::Access access = SqlScopedLock::Access::Exclusive);
    ~SqlScopedConnection();
    SqlScopedConnection(const SqlScopedConnection&) = delete;
    SqlScopedConnection& operator=(const SqlScopedConnection&) = delete;

    bool IsOpen() const;
    SqlDatabase* GetDatabase();
    const SqlDatabase* GetDatabase() const;

private:
    std::optional<SqlScopedLock> lock_;
    bool open_ = false;
    bool insideTransaction_ = false;
};

} // namespace kalvren::core::database
