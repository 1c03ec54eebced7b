#pragma once

#include "database/SqlDatabase.h"
#include "database/SqlQuery.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct sqlite3_stmt;

// The two shapes every table operation takes: one guarded connection, one transaction.
namespace kalvren::core::database {

using BindValues = std::function<void(SqlQuery&)>;
using ReadRow = std::function<void(const SqlQuery&)>;
using Writes = std::function<bool(SqlDatabase&)>;

// Runs `writes` on the guarded connection in one transaction and commits; when they fail,
// the transaction is rolled back and nothing of them is kept.
bool WriteInTransaction(const Writes& writes);

// Writes rows of one table within the caller's transaction: looks each key up, then runs
// `update` when the row exists and `insert` otherwise, with the key and the values bound. Each
// statement is prepared once, however many rows are written.
class RowWriter {
public:
    RowWriter(SqlDatabase& database, QString lookup, QString update, QString insert);

    bool Write(const BindValues& bindKey, const BindValues& bindValues);

private:
    // Prepared at its first use.
    struct Statement {
        SqlQuery query;
        QString text;
        bool prepared = false;
    };
    static SqlQuery* Prepared(Statement& statement);

    Statement lookup_;
    Statement update_;
    Statement insert_;
};

// One row through a RowWriter, in a transaction of its own.
bool WriteRow(const QString& lookup, const QString& update, const QString& insert, const BindValues& bindKey,
    const BindValues& bindValues);

// Runs the select with its bindings, hands every row to `readRow` in the database's order,
// and commits. Reads take shared access to the database lock (see SqlScopedConnection), so
// `readRow` must not write to the database.
bool ReadRows(const QString& select, const BindValues& bind, const ReadRow& readRow);

// A row as SQLite holds it: a text column is read as its UTF-8 bytes, with no round trip
// through Qt's UTF-16 strings.
class TextRow {
public:
    explicit TextRow(sqlite3_stmt* statement) : statement_(statement) {}

    std::string Text(int column) const;
    bool IsNull(int column) const;
    std::int64_t Int64(int column) const;

private:
    sqlite3_stmt* statement_;
};
using ReadTextRow = std::function<void(const TextRow&)>;

// Runs the select on the guarded connection's SQLite handle with the texts bound to its
// parameters in order, and hands every row to `readRow` in the database's order; with shared
// access, as ReadRows, so `readRow` must not write to the database. False, and
// a line in the database log, when the connection is no SQLite one or the select fails.
bool ReadTextRows(const std::string& select, const std::vector<std::string>& parameters, const ReadTextRow& readRow);

// What a list read returns: `ran`, and a read that ran holds a list in `output`, empty when no
// row passed: finding nothing is no failure.
template <typename List> bool HoldAList(bool ran, std::optional<List>& output)
{
    if (ran && !output)
        output.emplace();
    return ran;
}

// Commits; a failed commit is rolled back and reported.
bool CommitOrRollback(SqlDatabase& database);

} // namespace kalvren::core::database
