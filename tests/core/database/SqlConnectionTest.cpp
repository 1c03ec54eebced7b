/*
 * Opens, keeps and closes the connections that database operations run on, one for each thread.
 * SqlScopedConnection lends the current thread's connection for one operation and leaves it open
 * for the next, while SqlDatabase::Remove and the end of the thread close it. The tests cover the
 * settings a connection gets, the rights on the file, and the closing of other threads'
 * connections before a database is moved.
 */
#include "DatabaseFixture.h"

#include "common/Log.h"
#include "common/ThreadPool.h"
#include "database/SqlScopedConnection.h"
#include "support/ProgramStores.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>

#include <thread>

namespace sql_connection_test {

using kalvren::core::AddressHistoryEntry;
using kalvren::core::database::KalvrenDatabase;
using kalvren::core::database::SqlDatabase;
using kalvren::core::database::SqlDatabaseConfig;
using kalvren::core::database::SqlScopedConnection;
using kalvren::test::FileMode;

class SqlConnectionTest : public kalvren::test::DatabaseFixture {};

TEST(SqlConnectionConfigTest, WithoutADirectoryNothingOpensAndNoFileAppears)
{
    kalvren::test::RestartProgramStores();
    // A database opened with no folder would be created in the current directory, so its files are
    // listed before and after the attempt.
    const QStringList before = QDir::current().entryList(QDir::Files);
    {
        SqlScopedConnection connection;
        EXPECT_FALSE(connection.IsOpen());
    }
    EXPECT_EQ(QDir::current().entryList(QDir::Files), before);
    // The failed attempt leaves no registered connection under this thread's name that a later one
    // would run into.
    EXPECT_FALSE(QSqlDatabase::contains(SqlDatabase::GetConnectionName()));
}

TEST(SqlConnectionConfigTest, OnlyDriversQtKnowsAreTaken)
{
    SqlDatabaseConfig config;
    // An unknown driver leaves the type as it was instead of clearing it.
    config.SetDatabaseType("NOSUCHDRIVER");
    EXPECT_EQ(config.database_type, "QSQLITE");
    config.SetDatabaseType("qsqlite");
    EXPECT_EQ(config.database_type, "QSQLITE") << "driver names are compared with their case";
    config.database_path = "/data/dir";
    config.database_name = "swaps.db";
    EXPECT_EQ(config.GetDatabaseFile(), "/data/dir/swaps.db");
}

TEST_F(SqlConnectionTest, OpenConnectionRunsInWalWithFullSyncAndReopeningKeepsIt)
{
    SqlScopedConnection connection;
    ASSERT_TRUE(connection.IsOpen());
    SqlDatabase& database = *connection.GetDatabase();
    // Opening again reports success, so callers need not ask first whether the connection is open.
    EXPECT_TRUE(database.Open()) << "an open connection stays open";

    // Both settings are asked for over the wallet's own connection. The journal mode is stored in
    // the file, but the synchronous setting belongs to a connection, so the test's separate one
    // would report its own value.
    auto query = database.CreateQuery();
    ASSERT_TRUE(query.Prepare("PRAGMA journal_mode;") && query.Exec() && query.next());
    EXPECT_EQ(query.value(0).toString(), "wal");
    // Releases the first statement and its result before the same query object is prepared again.
    query.clear();
    ASSERT_TRUE(query.Prepare("PRAGMA synchronous;") && query.Exec() && query.next());
    EXPECT_EQ(query.value(0).toInt(), 2) << "FULL";
}

TEST_F(SqlConnectionTest, GuardKeepsTheThreadsConnectionOpenAndEachThreadHasItsOwnName)
{
    // Both are declared outside the block because they are compared after the guard that supplied
    // them is gone.
    QString guardedName;
    const QSqlDatabase* kept = nullptr;
    {
        SqlScopedConnection connection;
        ASSERT_TRUE(connection.IsOpen());
        guardedName = connection.GetDatabase()->GetDatabase()->connectionName();
        kept = connection.GetDatabase()->GetDatabase();
        EXPECT_TRUE(QSqlDatabase::contains(guardedName));
    }
    EXPECT_EQ(guardedName, SqlDatabase::GetConnectionName());
    EXPECT_TRUE(QSqlDatabase::contains(guardedName));
    {
        SqlScopedConnection connection;
        EXPECT_EQ(connection.GetDatabase()->GetDatabase(), kept) << "the next operation uses the same connection";
        EXPECT_TRUE(kept->isOpen());
    }
    SqlDatabase::Remove();
    EXPECT_FALSE(QSqlDatabase::contains(guardedName));

    QString otherName;
    // The names are compared after join: by then the thread has ended and closed what it had
    // opened, without any call to Remove.
    std::thread other([&otherName] {
        SqlScopedConnection connection;
        otherName = connection.GetDatabase()->GetDatabase()->connectionName();
    });
    other.join();
    EXPECT_NE(otherName, guardedName);
    EXPECT_FALSE(QSqlDatabase::contains(otherName)) << "a thread that ends leaves no connection behind";
}

// A worker keeps its connection between operations. Moving the database aside closes it first:
// left open, the worker would go on writing into the moved file, and on closing would delete the
// journal of the new file of the same name.
TEST_F(SqlConnectionTest, ConnectionsKeptByOtherThreadsAreClosedBeforeTheDatabaseIsMoved)
{
    // A single worker makes both writes run on the same thread, and so on the connection it kept
    // from the first.
    thread_pool worker(1);
    // Waiting for the result puts the write in order with the steps of the test, so the move below
    // never overlaps with it.
    const auto write = [&worker](const std::string& hash) {
        return worker.submit([hash] {
            AddressHistoryEntry entry;
            entry.tx_hash = hash;
            entry.from = std::vector<std::string> { "a" };
            return KalvrenDatabase().AddUpdateTransactionHistory(entry);
        }).get();
    };
    ASSERT_TRUE(write("old"));
    // SQLite deletes the journal when the last connection closes, so the file's presence shows
    // that one is still open.
    ASSERT_TRUE(QFile::exists(File() + "-wal")) << "the worker's connection is still open";

    ASSERT_TRUE(KalvrenDatabase::RemoveDatabase());
    ASSERT_TRUE(KalvrenDatabase::CreateDatabase());
    ASSERT_TRUE(KalvrenDatabase::CreateOrUpdateTables());
    ASSERT_TRUE(write("new"));
    // The dot leaves out the new database and its journal but would match the moved copy's
    // journal. One name therefore means that the old rows are all in the copy itself.
    const QStringList moved = QDir(dir_.path()).entryList({ "swaps-testnet.db.*" }, QDir::Files);
    ASSERT_EQ(moved.size(), 1) << "the moved copy holds its rows without a journal: " << moved.join(' ').toStdString();

    const auto hashes = [](const QString& file) {
        std::vector<std::string> found;
        for (const auto& row : kalvren::test::RunSql(file, { "SELECT tx_hash FROM transactions_history;" }))
            found.push_back(row.at(0).toString().toStdString());
        return found;
    };
    // One row in each file: the second write reached the new database through a connection opened
    // after the move.
    EXPECT_EQ(hashes(dir_.filePath(moved[0])), std::vector<std::string> { "old" });
    EXPECT_EQ(hashes(File()), std::vector<std::string> { "new" });
}

// The swaps table holds swap secrets.
TEST_F(SqlConnectionTest, DatabaseFileIsTheOwnersOnly)
{
    EXPECT_EQ(FileMode(File()), 0600u);

    // A file an older version left readable by others is tightened at the next open.
    ASSERT_TRUE(QFile::setPermissions(File(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    std::optional<kalvren::core::AddressHistory> history;
    ASSERT_TRUE(db_.GetAllTransactionHistory(history));
    EXPECT_EQ(FileMode(File()), 0600u);
}

} // namespace sql_connection_test
