#include "database/SqlScopedConnection.h"

#include "common/Log.h"

namespace kalvren::core::database {

SqlScopedConnection::SqlScopedConnection()
{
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
