#include "database/DatabaseRowAccess.h"

#include "database/SqlScopedConnection.h"

namespace kalvren::core::database {

bool CommitOrRollback(SqlDatabase& database)
{
    if (database.Commit())
        return true;
    database.Rollback();
    return false;
}

bool WriteInTransaction(const Writes& writes)
{
    SqlScopedConnection connection;
    if (!connection.IsOpen())
        return false;
    SqlDatabase& database = *connection.GetDatabase();
    if (!database.Transaction())
        return false;
    if (!writes(database)) {
        database.Rollback();
        return false;
    }
    return CommitOrRollback(database);
}

bool WriteRowIn(SqlDatabase& database, const QString& lookup, const QString& update, const QString& insert,
    const BindValues& bindKey, const BindValues& bindValues)
{
    SqlQuery query = database.CreateQuery();
    if (!query.Prepare(lookup))
        return false;
    bindKey(query);
    if (!query.Exec())
        return false;
    const bool exists = query.next();
    query.clear();
    if (!query.Prepare(exists ? update : insert))
        return false;
    bindKey(query);
    bindValues(query);
    return query.Exec();
}

bool WriteRow(const QString& lookup, const QString& update, const QString& insert, const BindValues& bindKey,
    const BindValues& bindValues)
{
    return WriteInTransaction([&](SqlDatabase& database) {
        return WriteRowIn(database, lookup, update, insert, bindKey, bindValues);
    });
}

bool ReadRows(const QString& select, const BindValues& bind, const ReadRow& readRow)
{
    SqlScopedConnection connection;
    if (!connection.IsOpen())
        return false;
    SqlDatabase& database = *connection.GetDatabase();
    if (!database.Transaction())
        return false;

    SqlQuery query = database.CreateQuery();
    query.setForwardOnly(true);
    if (!query.Prepare(select))
        return false;
    if (bind)
        bind(query);
    if (!query.Exec())
        return false;
    while (query.next())
        readRow(query);
    // A finished statement would keep the read transaction from committing.
    query.finish();
    return CommitOrRollback(database);
}

} // namespace kalvren::core::database
