#include "database/SqlScopedConnection.h"

#include "common/Log.h"

namespace kalvren::core::database {

SqlScopedConnection::SqlScopedConnection(SqlScopedLock::Access access)
{
    if (access == SqlScopedLock::Access::Shared) {
        lock_.emplace(SqlScopedLock::Access::Shared);
        // The object of an earlier configuration leaves under exclusive access.
        if (SqlDatabase::HoldsEarlierConnection()) {
            lock_.reset();
            SqlDatabase::Remove();
            lock_.emplace(SqlScopedLock::Access::Shared);
        }
        // Other readers do not disturb an opening: moves and closes of the file wait for them.
        if (!SqlDatabase::HoldsEarlierConnection() && SqlDatabase::Instance()->Open()) {
            open_ = true;
            insideTransaction_ = SqlDatabase::Instance()->InTransaction();
            return;
        }
        // A failed open is retried, and its object removed, alone.
        lock_.reset();
    }
    lock_.emplace(SqlScopedLock::Access::Exclusive);
    // A connection that does not open is not kept: the next operation starts afresh.
    open_ = SqlDatabase::Instance()->Open();
    if (!open_)
        SqlDatabase::Remove();
    else
        insideTransaction_ = SqlDatabase::Instance()->InTransaction();
}

SqlScopedConnection::~SqlScopedConnection()
{
    if (!open_ || insideTransaction_)
        return;
    SqlDatabase* const database = SqlDatabase::Instance();
    if (database->InTransaction()) {
        KLOG(log::Database, log::warning) << "A failed operation left its transaction open; it is rolled back";
        database->Rollback();
    }
}

bool SqlScopedConnection::IsOpen() const
{
    return open_ && SqlDatabase::Instance()->IsOpen();
}

SqlDatabase* SqlScopedConnection::GetDatabase()
{
    return SqlDatabase::Instance();
}

const SqlDatabase* SqlScopedConnection::GetDatabase() const
{
    return SqlDatabase::Instance();
}

} // namespace kalvren::core::database
