#include "database/SqlScopedConnection.h"

namespace kalvren::core::database {

SqlScopedConnection::SqlScopedConnection()
{
    // A connection that does not open is not kept: the next operation starts afresh.
    open_ = SqlDatabase::Instance()->Open();
    if (!open_)
        SqlDatabase::Remove();
}

SqlScopedConnection::~SqlScopedConnection() = default;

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
