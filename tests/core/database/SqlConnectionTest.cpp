#include "DatabaseFixture.h"

#include "common/Log.h"
#include "database/SqlScopedConnection.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>

#include <thread>

namespace {

using kalvren::core::database::SqlDatabase;
using kalvren::core::database::SqlDatabaseConfig;
using kalvren::core::database::SqlScopedConnection;
using kalvren::test::FileMode;

class SqlConnectionTest : public kalvren::test::DatabaseFixture {};

TEST(SqlConnectionConfigTest, WithoutADirectoryNothingOpensAndNoFileAppears)
{
    SqlDatabase::SetDatabaseConfig({});
    const QStringList before = QDir::current().entryList(QDir::Files);
    {
        SqlScopedConnection connection;
        EXPECT_FALSE(connection.IsOpen());
    }
    EXPECT_EQ(QDir::current().entryList(QDir::Files), before);
    EXPECT_FALSE(QSqlDatabase::contains(SqlDatabase::GetConnectionName()));
}

TEST(SqlConnectionConfigTest, OnlyDriversQtKnowsAreTaken)
{
    SqlDatabaseConfig config;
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
    EXPECT_TRUE(database.Open()) << "an open connection stays open";

    auto query = database.CreateQuery();
    ASSERT_TRUE(query.Prepare("PRAGMA journal_mode;") && query.Exec() && query.next());
    EXPECT_EQ(query.value(0).toString(), "wal");
    query.clear();
    ASSERT_TRUE(query.Prepare("PRAGMA synchronous;") && query.Exec() && query.next());
    EXPECT_EQ(query.value(0).toInt(), 2) << "FULL";
}

TEST_F(SqlConnectionTest, GuardLeavesNoConnectionBehindAndEachThreadHasItsOwnName)
{
    QString guardedName;
    {
        SqlScopedConnection connection;
        ASSERT_TRUE(connection.IsOpen());
        guardedName = connection.GetDatabase()->GetDatabase()->connectionName();
        EXPECT_TRUE(QSqlDatabase::contains(guardedName));
    }
    EXPECT_EQ(guardedName, SqlDatabase::GetConnectionName());
    EXPECT_FALSE(QSqlDatabase::contains(guardedName));
    SqlDatabase::Remove();

    QString otherName;
    std::thread other([&otherName] {
        SqlScopedConnection connection;
        otherName = connection.GetDatabase()->GetDatabase()->connectionName();
    });
    other.join();
    EXPECT_NE(otherName, guardedName);
    EXPECT_FALSE(QSqlDatabase::contains(otherName));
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

} // namespace
