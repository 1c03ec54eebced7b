#pragma once

namespace kalvren::core::database {

// Holds the one process-wide database lock for its lifetime. The lock is recursive.
class SqlScopedLock {
public:
    SqlScopedLock();
    ~SqlScopedLock();
    SqlScopedLock(const SqlScopedLock&) = delete;
    SqlScopedLock& operator=(const SqlScopedLock&) = delete;
};

} // namespace kalvren::core::database
