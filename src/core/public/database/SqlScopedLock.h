#pragma once

#include <mutex>

namespace kalvren::core::database {

struct DatabaseStore;

// Holds the database lock of the live kalvren::ProcessStores for its lifetime: one operation on
// the database at a time in the process. The lock is recursive. Aborts when no owner lives
// (see common/ProcessStore.h).
class SqlScopedLock {
public:
    SqlScopedLock();
    // The lock of `store`, for the store's own teardown and its connections'.
    explicit SqlScopedLock(DatabaseStore& store);
    ~SqlScopedLock();
    SqlScopedLock(const SqlScopedLock&) = delete;
    SqlScopedLock& operator=(const SqlScopedLock&) = delete;

private:
    std::recursive_mutex& m_operations;
};

} // namespace kalvren::core::database
