#include "database/DatabaseRowAccess.h"

#include "database/SqlScopedConnection.h"

#include <utility>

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

RowWriter::RowWriter(SqlDatabase& database, QString lookup, QString update, QString insert)
    : lookup_ { database.CreateQuery(), std::move(lookup) }
    , update_ { database.CreateQuery(), std::move(update) }
    , insert_ { database.CreateQuery(), std::move(insert) }
{
}

SqlQuery* RowWriter::Prepared(Statement& statement)
{
    if (!statement.prepared)
        statement.prepared = statement.query.Prepare(statement.text);
    return statement.prepared ? &statement.query : nullptr;
}

bool RowWriter::Write(const BindValues& bindKey, const BindValues& bindValues)
{
    SqlQuery* lookup = Prepared(lookup_);
    if (!lookup)
        return false;
    bindKey(*lookup);
    if (!lookup->Exec())
        return false;
    const bool exists = lookup->next();
    lookup->finish();
    SqlQuery* write = Prepared(exists ? update_ : insert_);
    if (!write)
        return false;
    bindKey(*write);
    bindValues(*write);
    return write->Exec();
}

bool WriteRow(const QString& lookup, const QString& update, const QString& insert, const BindValues& bindKey,
    const BindValues& bindValues)
{
    return WriteInTransaction([&](SqlDatabase& database) {
        return RowWriter(database, lookup, update, insert).Write(bindKey, bindValues);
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
