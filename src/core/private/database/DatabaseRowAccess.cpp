#include "database/DatabaseRowAccess.h"

#include "common/Log.h"
#include "database/SqlScopedConnection.h"

#include <QSqlDriver>

#include <sqlite3.h>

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
    SqlScopedConnection connection(SqlScopedLock::Access::Shared);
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

std::string TextRow::Text(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
}

bool TextRow::IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::int64_t TextRow::Int64(int column) const { return sqlite3_column_int64(statement_, column); }

bool ReadTextRows(const std::string& select, const std::vector<std::string>& parameters, const ReadTextRow& readRow)
{
    SqlScopedConnection connection(SqlScopedLock::Access::Shared);
    if (!connection.IsOpen())
        return false;
    sqlite3* const database = connection.GetDatabase()->NativeHandle();
    if (!database) {
        KLOG(log::Database, log::error) << "Read failed: the database is no SQLite database";
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, select.c_str(), static_cast<int>(select.size() + 1), &statement, nullptr) != SQLITE_OK) {
        KLOG(log::Database, log::error) << "Read failed: " << sqlite3_errmsg(database);
        sqlite3_finalize(statement);
        return false;
    }
    for (std::size_t i = 0; i < parameters.size(); ++i)
        sqlite3_bind_text(statement, static_cast<int>(i + 1), parameters[i].data(),
            static_cast<int>(parameters[i].size()), SQLITE_TRANSIENT);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW)
        readRow(TextRow(statement));
    if (step != SQLITE_DONE) {
        KLOG(log::Database, log::error) << "Read failed: " << sqlite3_errmsg(database);
    }
    sqlite3_finalize(statement);
    return step == SQLITE_DONE;
}

} // namespace kalvren::core::database
