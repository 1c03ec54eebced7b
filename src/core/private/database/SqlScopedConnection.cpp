#include "database/SqlScopedConnection.h"

namespace kalvren::core::database {

SqlScopedConnection::SqlScopedConnection()
{
    SqlDatabase::Instance()->Open();
}

SqlScopedConnection::~SqlScopedConnection()
{
    SqlDatabase::Instance()->Close();
    SqlDatabase::Remove();
}

bool SqlScopedConnection::IsOpen() const
{
    return SqlDatabase::Instance()->IsOpen();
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
