/*
 * Creates, checks, moves aside, reopens and migrates a wallet database, then looks at the result
 * from outside. The inherited SetUp leaves a complete database on disk, its configuration
 * installed and the thread's connection removed, so a test can replace or delete the file and go
 * on calling KalvrenDatabase without arguments. Sql, Count and RunSql read the file over a
 * connection of their own and so see what was really stored. The migration tests first lay down an
 * older file and then run CreateOrUpdateTables, the same call that makes new tables.
 */
#include "DatabaseFixture.h"

#include "support/ManualClock.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>

namespace database_lifecycle_test {

using kalvren::core::AddressHistory;
using kalvren::core::AddressHistoryEntry;
using kalvren::core::database::KalvrenDatabase;
using kalvren::core::database::SqlDatabase;
using kalvren::core::database::SqlDatabaseConfig;
using kalvren::test::RunSql;

class DatabaseLifecycleTest : public kalvren::test::DatabaseFixture {};

// The creating statements are the stored layout other installations already have.
TEST_F(DatabaseLifecycleTest, TablesAreCreatedOnceWithTheirStoredLayout)
{
    // SetUp has made the tables already, so this call meets a finished database. The single
    // version row checked at the end shows that it adds no second one.
    ASSERT_TRUE(KalvrenDatabase::CreateOrUpdateTables()) << "a second run changes nothing";

    // SQLite keeps the text of a creating statement as it was given, runs of spaces included, so
    // even a change of spacing fails the comparison. The history table is left out here and
    // checked by its key below.
    const std::map<QString, QString> expected = {
        { "version",
            "CREATE TABLE version (database_version BIGINT NOT NULL,product_version_major BIGINT NOT "
            "NULL,product_version_minor BIGINT NOT NULL,product_version_patch BIGINT NOT NULL,product_version_full "
            "TEXT NOT NULL)" },
        { "orders", "CREATE TABLE orders (order_id  TEXT PRIMARY KEY NOT NULL,json_data BLOB NOT NULL)" },
        { "accepted_orders",
            "CREATE TABLE accepted_orders (order_id TEXT PRIMARY KEY NOT NULL,json_data BLOB NOT NULL)" },
        { "swaps",
            "CREATE TABLE swaps (order_id  TEXT PRIMARY KEY NOT NULL,json_data BLOB NOT NULL,state     BIGINT NOT "
            "NULL)" },
        { "btclike_transaction_verbose",
            "CREATE TABLE btclike_transaction_verbose (tx_hash      TEXT   PRIMARY KEY NOT NULL,json_data    BLOB   "
            "NOT NULL,block_height BIGINT NOT NULL,timestamp    BIGINT NOT NULL)" },
        { "ethlike_transaction_verbose",
            "CREATE TABLE ethlike_transaction_verbose (tx_hash      TEXT   PRIMARY KEY NOT NULL,type         TEXT   "
            "NOT NULL,json_data    BLOB   NOT NULL,block_height BIGINT NOT NULL,timestamp    BIGINT NOT NULL)" },
        { "last_balances", "CREATE TABLE last_balances (currency_name TEXT PRIMARY KEY NOT NULL,balance TEXT NOT NULL)" },
    };
    std::map<QString, QString> tables;
    for (const QVariantList& row : Sql("SELECT name, sql FROM sqlite_master WHERE type='table';"))
        tables[row[0].toString()] = row[1].toString();
    // Seven tables from the list above and transactions_history. The count comes before the
    // lookups because tables[name] would add an empty entry for a name that is not there.
    ASSERT_EQ(tables.size(), 8u);
    for (const auto& [name, statement] : expected)
        EXPECT_EQ(tables[name], statement) << name.toStdString();
    // With the hash alone as key, a second currency or a second receiver of one transaction would
    // overwrite the first.
    EXPECT_TRUE(tables["transactions_history"].contains("PRIMARY KEY (tx_hash, currency_name, entry_index)"));

    // The columns come in the order of the creating statement: layout number 2, then product
    // version 1, 1, 0 and its full text.
    const auto version = Sql("SELECT * FROM version;");
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0], (QVariantList { 2, 1, 1, 0, "v1.1.0-beta" }));
}

TEST_F(DatabaseLifecycleTest, ExistenceFollowsTheGivenOrInstalledConfiguration)
{
    EXPECT_TRUE(KalvrenDatabase::CheckDatabaseExists());
    // A copy of the installed configuration with another file name points into the same folder, so
    // the answer can differ by the file alone.
    SqlDatabaseConfig elsewhere = SqlDatabase::GetDatabaseConfig();
    elsewhere.database_name = "other.db";
    EXPECT_FALSE(KalvrenDatabase::CheckDatabaseExists(elsewhere));
    // SQLite creates a missing file when it opens one. A check that simply opened the database
    // would leave other.db behind and answer yes the next time.
    EXPECT_FALSE(QFile::exists(dir_.filePath("other.db")));
}

// A new or restored wallet must not lose the swaps of the old one: their secrets and refund
// data live only here.
TEST_F(DatabaseLifecycleTest, RemovingKeepsTheOldDatabaseWithItsJournalUnderATimeStamp)
{
    // The name of the backup holds the time to the second. The test works out the same stamp
    // below, so the clock must be under its control before either side reads it.
    kalvren::test::ManualClock clock(1700000000);
    AddressHistoryEntry entry;
    entry.tx_hash = "kept";
    entry.from = std::vector<std::string> { "a" };
    ASSERT_TRUE(db_.AddUpdateTransactionHistory(entry));
    // Our connection folds its journal into the file as it closes; then a journal as another
    // process would leave it.
    SqlDatabase::CloseAll();
    // The empty journal has nothing to replay, and the text in the other file lets the test
    // recognise it after the move. Both are written after CloseAll, since an open connection would
    // be using files of these names itself.
    ASSERT_TRUE(kalvren::test::WriteFile(File() + "-wal", QByteArray()));
    ASSERT_TRUE(kalvren::test::WriteFile(File() + "-shm", QByteArray("shared")));
    const QString stamp = kalvren::common::Clock::Now().toUTC().toString("yyyyMMdd-hhmmss");
    const QString kept = File() + "." + stamp;
    // Taking the expected name in advance forces the move to find another one: the database must
    // go to the stamp followed by -1, and this file must stay untouched.
    ASSERT_TRUE(kalvren::test::WriteFile(kept, "an earlier backup in the same second"));

    ASSERT_TRUE(KalvrenDatabase::RemoveDatabase());

    EXPECT_FALSE(KalvrenDatabase::CheckDatabaseExists());
    EXPECT_FALSE(QFile::exists(File() + "-wal"));
    EXPECT_FALSE(QFile::exists(File() + "-shm"));
    EXPECT_EQ(kalvren::test::ReadFile(kept), "an earlier backup in the same second");
    // SQLite looks for a journal under the full database name plus its suffix, so the number has
    // to stand before -shm and -wal. Otherwise the copy would be parted from its journal.
    EXPECT_EQ(kalvren::test::ReadFile(kept + "-1-shm"), "shared");
    EXPECT_TRUE(QFile::exists(kept + "-1-wal"));
    // The made-up files go before the copy is opened, because SQLite would take them for the
    // copy's own journal.
    QFile::remove(kept + "-1-wal");
    QFile::remove(kept + "-1-shm");
    // The row is read from the main file alone, which shows that closing the connection had moved
    // it there from the journal.
    const auto rows = RunSql(kept + "-1", { "SELECT tx_hash FROM transactions_history;" });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].toString(), "kept");

    EXPECT_FALSE(KalvrenDatabase::RemoveDatabase()) << "nothing left to move";
    // The configuration outlives the removal, so the call without arguments makes the new file at
    // the old path, where Count then reads it.
    ASSERT_TRUE(KalvrenDatabase::CreateDatabase());
    ASSERT_TRUE(KalvrenDatabase::CreateOrUpdateTables());
    EXPECT_EQ(Count("transactions_history"), 0) << "the new wallet starts empty";
}

// An unreadable database must neither be lost nor leave the wallet running without storage.
TEST_F(DatabaseLifecycleTest, AnUnreadableDatabaseIsMovedAsideAndReported)
{
    // The first content fails at its very first bytes. The second starts with the 16 bytes that
    // mark an SQLite file, the zero byte appended by hand because QByteArray leaves out the
    // literal's own, and 4080 bytes of garbage fill it up to 4096. It passes for a database until
    // more than the mark is read.
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        { "not a database at all", QByteArray("these are no pages of a database") },
        { "a database header over garbage", QByteArray("SQLite format 3").append('\0').append(QByteArray(4080, '\x5a')) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The thread's connection must be gone before the file is overwritten beneath it; the next
        // use then opens the damaged content.
        kalvren::core::database::SqlDatabase::Remove();
        ASSERT_TRUE(kalvren::test::WriteFile(File(), c.content));

        // One call does the whole recovery: it moves the file aside, makes a new one with its
        // tables and reports the path of the old one. Nothing else creates the swaps table that
        // Count reads below.
        const auto result = KalvrenDatabase::OpenForUse();
        EXPECT_TRUE(result.ready);
        ASSERT_TRUE(result.movedAsideTo);
        EXPECT_EQ(kalvren::test::ReadFile(*result.movedAsideTo), c.content) << "kept as it was";
        EXPECT_EQ(Count("swaps"), 0) << "a new database in its place";
        // The copy is deleted on every pass so that the file count at the end of the test starts
        // from zero.
        QFile::remove(*result.movedAsideTo);
    }

    // A readable one is used as it is.
    AddressHistoryEntry entry;
    entry.tx_hash = "kept";
    entry.from = std::vector<std::string> { "a" };
    ASSERT_TRUE(db_.AddUpdateTransactionHistory(entry));
    // With a readable file the result is ready too, so movedAsideTo is what tells a caller whether
    // stored data was put away.
    const auto healthy = KalvrenDatabase::OpenForUse();
    EXPECT_TRUE(healthy.ready);
    EXPECT_FALSE(healthy.movedAsideTo);
    EXPECT_EQ(Count("transactions_history"), 1);
    // The dot at the end of the filter matters: the database itself and its -wal and -shm files do
    // not contain it, while a copy with a time stamp does.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).filter("swaps-testnet.db.").size(), 0);
}

// What an installation of the first layout holds: the history keyed by hash alone.
const QStringList kFirstLayout = {
    "CREATE TABLE version (database_version BIGINT NOT NULL,product_version_major BIGINT NOT "
    "NULL,product_version_minor BIGINT NOT NULL,product_version_patch BIGINT NOT NULL,product_version_full TEXT NOT "
    "NULL);",
    "INSERT INTO version VALUES (1, 1, 1, 0, 'v1.1.0-beta');",
    "CREATE TABLE orders (order_id  TEXT PRIMARY KEY NOT NULL,json_data BLOB NOT NULL);",
    "CREATE TABLE swaps (order_id  TEXT PRIMARY KEY NOT NULL,json_data BLOB NOT NULL,state     BIGINT NOT NULL);",
    "INSERT INTO swaps VALUES ('order-1', '{\"kept\":true}', 9);",
    "CREATE TABLE btclike_transaction_verbose (tx_hash      TEXT   PRIMARY KEY NOT NULL,json_data    BLOB   NOT "
    "NULL,block_height BIGINT NOT NULL,timestamp    BIGINT NOT NULL);",
    "CREATE TABLE ethlike_transaction_verbose (tx_hash      TEXT   PRIMARY KEY NOT NULL,type         TEXT   NOT "
    "NULL,json_data    BLOB   NOT NULL,block_height BIGINT NOT NULL,timestamp    BIGINT NOT NULL);",
    "CREATE TABLE transactions_history (tx_hash       TEXT    PRIMARY KEY NOT NULL,amount        TEXT    NOT "
    "NULL,currency_name TEXT    NOT NULL,direction     BOOLEAN NOT NULL,[from]        TEXT    NOT NULL,[to]          "
    "TEXT    NULL,timestamp     BIGINT  NOT NULL,mined         BOOLEAN NOT NULL);",
    "INSERT INTO transactions_history VALUES ('0xaa', '1.5', 'ETH', 1, 'me', 'you#them', 1700000000, 1);",
    "INSERT INTO transactions_history VALUES ('btc1', '0.01', 'BTC', 0, 'x##y', NULL, 1700000100, 0);",
};

TEST_F(DatabaseLifecycleTest, FirstLayoutIsMigratedInPlaceKeepingItsRows)
{
    // SetUp's database has the current layout and would need no migration. It can be deleted here
    // because SetUp closed the connection; RunSql then creates the file anew with the old
    // statements.
    ASSERT_TRUE(QFile::remove(File()));
    RunSql(File(), kFirstLayout);

    ASSERT_TRUE(KalvrenDatabase::CreateOrUpdateTables());

    // The layout number rises from 1 to 2 in the one existing row; a second row would fail the
    // comparison as well.
    EXPECT_EQ(Sql("SELECT database_version, product_version_full FROM version;"),
        (std::vector<QVariantList> { { 2, "v1.1.0-beta" } }));
    EXPECT_EQ(Sql("SELECT order_id, json_data, state FROM swaps;"),
        (std::vector<QVariantList> { { "order-1", "{\"kept\":true}", 9 } }));
    // SQLite cannot change the primary key of an existing table, so its rows have to move to a new
    // one. The pattern also matches longer names, and one hit means that no helper table was left
    // behind.
    EXPECT_EQ(Sql("SELECT name FROM sqlite_master WHERE name LIKE 'transactions_history%' AND type='table';").size(), 1u);
    EXPECT_EQ(Sql("SELECT name FROM sqlite_master WHERE name = 'accepted_orders' AND type='table';").size(), 1u)
        << "the accepts of an older installation are kept from now on";
    EXPECT_EQ(Sql("SELECT name FROM sqlite_master WHERE name = 'last_balances' AND type='table';").size(), 1u)
        << "and its balances";

    std::optional<AddressHistory> history;
    ASSERT_TRUE(db_.GetAllTransactionHistory(history));
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 2u);
    // The stored text you#them splits into two addresses and x##y into three, the middle one
    // empty. A NULL receiver list reads as none, and the fee, which the old table had no column
    // for, is unknown.
    AddressHistoryEntry eth { "0xaa", "1.5", "ETH", true, std::vector<std::string> { "me" },
        std::vector<std::string> { "you", "them" }, 1700000000, true, std::nullopt };
    AddressHistoryEntry btc { "btc1", "0.01", "BTC", false, std::vector<std::string> { "x", "", "y" }, std::nullopt,
        1700000100, false, std::nullopt };
    EXPECT_EQ((*history)[0], eth);
    EXPECT_EQ((*history)[1], btc);

    // What the old layout lost: the token transfer beside the Ether entry of one transaction.
    AddressHistoryEntry token = eth;
    token.currency_name = "USDT";
    token.amount = "20";
    ASSERT_TRUE(db_.AddUpdateTransactionHistory(AddressHistory { eth, token }));
    // Two migrated rows and one new one: the Ether entry has the key of a row already there and
    // replaces it, while the USDT entry differs in its currency and gets its own.
    EXPECT_EQ(Count("transactions_history"), 3);

    ASSERT_TRUE(KalvrenDatabase::CreateOrUpdateTables()) << "a migrated database is left as it is";
    EXPECT_EQ(Count("transactions_history"), 3);
}

// A history stored before fees were kept reads as it was, each sent row's fee unknown; rows
// written from then on keep theirs.
TEST_F(DatabaseLifecycleTest, AHistoryWithoutFeesGainsTheColumnAndKeepsItsRows)
{
    ASSERT_TRUE(QFile::remove(File()));
    // The first seven statements are everything before the history table. The version row among
    // them still says 1, although the history created next already has the key of three columns.
    QStringList layout = kFirstLayout.mid(0, 7);
    layout << "CREATE TABLE transactions_history (tx_hash       TEXT    NOT NULL,currency_name TEXT    NOT "
              "NULL,entry_index   BIGINT  NOT NULL,amount        TEXT    NOT NULL,direction     BOOLEAN NOT NULL,[from]  "
              "      TEXT    NOT NULL,[to]          TEXT    NULL,timestamp     BIGINT  NOT NULL,mined         BOOLEAN "
              "NOT NULL,PRIMARY KEY (tx_hash, currency_name, entry_index));"
           << "INSERT INTO transactions_history VALUES ('btc1', 'BTC', 0, '0.1', 1, 'me', 'you', 1700000000, 1);";
    RunSql(File(), layout);

    ASSERT_TRUE(KalvrenDatabase::CreateOrUpdateTables());

    std::optional<AddressHistory> history;
    ASSERT_TRUE(db_.GetAllTransactionHistory(history));
    ASSERT_TRUE(history);
    // The entry lists the amount before the currency, while the stored row above has the currency
    // and its index first.
    const AddressHistoryEntry kept { "btc1", "0.1", "BTC", true, std::vector<std::string> { "me" },
        std::vector<std::string> { "you" }, 1700000000, true, std::nullopt };
    EXPECT_EQ(*history, AddressHistory { kept });

    // Hash and currency are unchanged, so this write replaces the row that had no fee; the
    // comparison below would show a second one.
    AddressHistoryEntry paid = kept;
    paid.fee = "0.0000141";
    ASSERT_TRUE(db_.AddUpdateTransactionHistory(paid));
    // Emptied first, so that the list of the earlier read cannot pass for the result of this one.
    history.reset();
    ASSERT_TRUE(db_.GetAllTransactionHistory(history));
    EXPECT_EQ(*history, AddressHistory { paid });

    // New and kept tables have one layout.
    const auto statement = [this] {
        return Sql("SELECT sql FROM sqlite_master WHERE name = 'transactions_history';").at(0).at(0).toString();
    };
    const QString migrated = statement();
    ASSERT_TRUE(QFile::remove(File()));
    // The thread's connection still belongs to the deleted file and has to go before a new
    // database is made under the same name.
    kalvren::core::database::SqlDatabase::Remove();
    ASSERT_TRUE(KalvrenDatabase::CreateDatabase());
    ASSERT_TRUE(KalvrenDatabase::CreateOrUpdateTables());
    // Both statements are compared as text, so a column added for old installations must stand in
    // the same place and be written the same way as in a new table.
    EXPECT_EQ(statement(), migrated);
    EXPECT_TRUE(migrated.contains(", fee TEXT NULL,")) << migrated.toStdString();
}

} // namespace database_lifecycle_test
