/*
 * Exercises the SQLite store of order statistics against a real file in the testnet folder. The
 * fixture starts from a missing folder, then creates the database, then opens the connection; the
 * tests write through m_db and read the rows back with plain SQL run on the same file by its path.
 * What is expected is therefore the stored form: table names, column texts and the JSON of the
 * statistics. Failures are provoked from outside as well, by a trigger, a dropped table or
 * unreadable data, to show which writes survive them.
 */
#include "common/SysPaths.h"
#include "database/SqlDatabase.h"
#include "orderserver/OrderServiceDataBase.h"

#include "core/database/DatabaseFixture.h"
#include "orderserver/StatsOrders.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace order_service_data_base_test {

using kalvren::orderservice::StatState;
using kalvren::orderservice::database::OrderServiceDataBase;
using kalvren::test::MakeStatsOrder;

// The 123 ms are there to be seen again: a column cut to whole seconds would give 1700000000000 or
// 1700000000 instead of 1700000000123.
const QDateTime kTime = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);

class OrderServiceDataBaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A folder left by an interrupted run would make the next assertion fail, and its rows
        // would falsify the counts.
        QDir(kalvren::syspaths::GetKalvrenOrderServerDatabasePath(true)).removeRecursively();
        ASSERT_FALSE(m_db.CheckDatabaseExists());
        ASSERT_TRUE(m_db.CreateDatabase());
        ASSERT_TRUE(m_db.OpenConnection());
    }

    void TearDown() override
    {
        m_db.RemoveDatabase();
        // The configuration is set through a static call, so it would outlive this test's m_db if
        // it were not reset.
        kalvren::core::database::SqlDatabase::SetDatabaseConfig({});
    }

    QString File() const { return m_db.GetDatabaseConfig().GetDatabaseFile(); }
    // The first index is the row, the second the column. Taking at(0) of an empty result throws,
    // which fails the test.
    std::vector<QVariantList> Sql(const QString& statement) const { return kalvren::test::RunSql(File(), { statement }); }
    qlonglong Count(const QString& table) const
    {
        // A table name cannot be bound as a parameter, so it is pasted into the statement; pass
        // literals.
        return Sql("SELECT COUNT(*) FROM " + table + ";").at(0).at(0).toLongLong();
    }

    OrderServiceDataBase m_db { true };
};

TEST_F(OrderServiceDataBaseTest, CreatesTheFileWithItsFourTablesInTheNetworkFolder)
{
    EXPECT_EQ(File(), kalvren::syspaths::GetKalvrenOrderServerDatabasePath(true) + "/orderservice-stats.db");
    EXPECT_TRUE(File().endsWith("/testnet/orderservice-stats.db"));
    // The mainnet object is asked for its path only; no mainnet database is created.
    EXPECT_TRUE(OrderServiceDataBase(false).GetDatabaseConfig().GetDatabaseFile().endsWith(
        "/mainnet/orderservice-stats.db"));
    EXPECT_TRUE(m_db.CheckDatabaseExists());

    QStringList tables;
    // The filter leaves out SQLite's internal tables, such as the sqlite_sequence that
    // AUTOINCREMENT adds, and the sorting lets the names be compared as a list.
    for (const auto& row : Sql("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER "
                               "BY name;"))
        tables.append(row.at(0).toString());
    EXPECT_EQ(tables, (QStringList { "client_connection_actions", "order_actions", "stat_state", "swap_actions" }));
}

TEST_F(OrderServiceDataBaseTest, StatStateIsInsertedOnceThenReplaced)
{
    std::optional<StatState> read;
    // A missing row is a success with an empty optional, so the return value alone does not tell
    // whether a state was found.
    ASSERT_TRUE(m_db.GetStatState(0, read));
    EXPECT_FALSE(read.has_value());

    StatState state;
    state.connections_total = 3;
    ASSERT_TRUE(m_db.AddUpdateStatState(0, state));
    state.orders_total = 2;
    state.orders_volume_total["BTC"] = float100_t("1.75");
    ASSERT_TRUE(m_db.AddUpdateStatState(0, state));

    // The second write to id 0 replaced the first: one row, not two, with the 3 connections
    // carried along in the same state object.
    EXPECT_EQ(Count("stat_state"), 1);
    // The text is compared exactly: keys in alphabetical order, zero counters and empty maps
    // written out, volumes as strings. Renaming or adding a field changes the stored format and
    // shows here.
    EXPECT_EQ(Sql("SELECT data FROM stat_state WHERE id = 0;").at(0).at(0).toString(),
        "{\"connections_total\":3,\"orders_total\":2,\"orders_volume_total\":{\"BTC\":\"1.75\"},\"swaps_error\":0,"
        "\"swaps_finished\":0,\"swaps_started\":0,\"swaps_total\":0,\"swaps_volume_total\":{}}");
    ASSERT_TRUE(m_db.GetStatState(0, read));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, state);
}

TEST_F(OrderServiceDataBaseTest, UnreadableStoredStateCountsAsNoRecord)
{
    // Three ways to hold no state: broken JSON, valid JSON that is no object, and text with no
    // value in it. Reading succeeds for each of them, without a value.
    for (const char* data : { "not json", "null", "/* only a comment */" }) {
        SCOPED_TRACE(data);
        Sql(QString("INSERT OR REPLACE INTO stat_state (id, data) VALUES (0, '%1');").arg(data));
        std::optional<StatState> read;
        ASSERT_TRUE(m_db.GetStatState(0, read));
        EXPECT_FALSE(read.has_value());
    }
    // A comment beside real data is tolerated, and so are absent fields: this object names one
    // counter and still counts as a record.
    Sql("INSERT OR REPLACE INTO stat_state (id, data) VALUES (0, '{\"orders_total\": 4 /* kept */}');");
    std::optional<StatState> read;
    ASSERT_TRUE(m_db.GetStatState(0, read));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->orders_total, 4);
}

TEST_F(OrderServiceDataBaseTest, ActionRowsCarryTheReportedValues)
{
    const QUuid client("{6f1c2b1e-3a4d-4e5f-8a9b-0c1d2e3f4a5b}");
    ASSERT_TRUE(m_db.AddClientConnectionAction(kTime, client, "connected"));
    const auto open = MakeStatsOrder("order-1", "BTC", "0.5", "USDT", "15000");
    ASSERT_TRUE(m_db.AddOrderAction(kTime, open, "add-new"));
    ASSERT_TRUE(m_db.AddSwapAction(kTime, open, "swap-start"));
    const auto taken = MakeStatsOrder("order-2", "ETH", "2", "BTC", "0.1", true, true, "{taker}");
    ASSERT_TRUE(m_db.AddSwapAction(kTime, taken, "maker-finished"));

    EXPECT_EQ(Sql("SELECT timestamp, client_uuid, action FROM client_connection_actions;"),
        (std::vector<QVariantList> { { 1700000000123LL, client.toString(), "connected" } }));
    EXPECT_EQ(Sql("SELECT timestamp, maker_uuid, order_id, maker_currency, maker_volume, taker_currency, taker_volume, "
                  "action FROM order_actions;"),
        (std::vector<QVariantList> { { 1700000000123LL, QString::fromStdString(open.maker.network_identity.id),
            "order-1", "BTC", "0.5", "USDT", "15000", "add-new" } }));
    // An order without a taker is stored with the text "null", not with an SQL NULL.
    EXPECT_EQ(Sql("SELECT order_id, taker_uuid, maker_currency, taker_volume, action FROM swap_actions ORDER BY id;"),
        (std::vector<QVariantList> {
            { "order-1", "null", "BTC", "15000", "swap-start" },
            { "order-2", "{taker}", "ETH", "0.1", "maker-finished" },
        }));
}

TEST_F(OrderServiceDataBaseTest, ListStopsAtItsFirstFailedRowAndLaterWritesStillWork)
{
    ASSERT_TRUE(m_db.AddOrdersAction(kTime, {}, "add-new"));
    EXPECT_EQ(Count("order_actions"), 0);

    // The trigger refuses one row by its order id, so the failure falls in the middle of the list.
    Sql("CREATE TRIGGER refuse_second BEFORE INSERT ON order_actions WHEN NEW.order_id = 'second' BEGIN SELECT "
        "RAISE(ABORT, 'refused'); END;");
    const kalvren::orderservice::order::Orders orders { MakeStatsOrder("first", "BTC", "1", "ETH", "10"),
        MakeStatsOrder("second", "BTC", "1", "ETH", "10"), MakeStatsOrder("third", "BTC", "1", "ETH", "10") };
    EXPECT_FALSE(m_db.AddOrdersAction(kTime, orders, "add-new"));

    const auto ids = Sql("SELECT order_id FROM order_actions ORDER BY id;");
    // One row means that "first" was committed by itself and "third" was not tried. A single
    // transaction for the list would leave 0 rows, carrying on after the failure 2.
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids.at(0).at(0).toString(), "first");

    // The failed row's transaction was rolled back, so the connection takes new writes.
    ASSERT_TRUE(m_db.AddOrderAction(kTime, orders.at(2), "add-new"));
    ASSERT_TRUE(m_db.AddClientConnectionAction(kTime, QUuid::createUuid(), "connected"));
    EXPECT_EQ(Count("order_actions"), 2);
    EXPECT_EQ(Count("client_connection_actions"), 1);
}

TEST_F(OrderServiceDataBaseTest, MissingTableFailsOnlyItsOwnWrites)
{
    // The table disappears while m_db has its connection open, so the swap writes fail at the
    // statement and not at opening.
    Sql("DROP TABLE swap_actions;");
    const auto order = MakeStatsOrder("order-1", "BTC", "1", "ETH", "10", true, true);
    EXPECT_FALSE(m_db.AddSwapAction(kTime, order, "swap-start"));
    EXPECT_FALSE(m_db.AddSwapsAction(kTime, { order }, "swap-start"));
    EXPECT_TRUE(m_db.AddOrderAction(kTime, order, "accepted"));
    EXPECT_TRUE(m_db.AddUpdateStatState(0, StatState {}));
    EXPECT_EQ(Count("order_actions"), 1);
}

TEST_F(OrderServiceDataBaseTest, RemoveDeletesTheFileAndItsJournal)
{
    ASSERT_TRUE(m_db.AddClientConnectionAction(kTime, QUuid::createUuid(), "connected"));
    ASSERT_TRUE(m_db.RemoveDatabase());
    EXPECT_FALSE(QFile::exists(File()));
    // SQLite keeps these two files beside a database in write-ahead mode; they must go with it.
    EXPECT_FALSE(QFile::exists(File() + "-wal"));
    EXPECT_FALSE(QFile::exists(File() + "-shm"));

    // The same object can build its database again after a removal, and the count of 0 shows that
    // the earlier row is gone.
    ASSERT_TRUE(m_db.CreateDatabase());
    ASSERT_TRUE(m_db.OpenConnection());
    EXPECT_EQ(Count("client_connection_actions"), 0);
}

} // namespace order_service_data_base_test
