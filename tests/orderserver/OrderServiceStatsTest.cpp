/*
 * Drives the statistics collector from the outside and checks its /metrics text against literal
 * numbers and against the rows in its database file. Each test starts a collector on its own
 * thread, emits its signals as reports, waits with Sync or by destroying the wrapper, then fetches
 * the endpoint over loopback HTTP or queries the tables. The port and the database file are shared
 * by successive collectors within a test, so one has to be stopped before the next starts; that is
 * also how the tests show which totals outlive a restart. Removing the database around each test
 * keeps stored totals from leaking into the next.
 */
#include "common/Log.h"
#include "currency/AmountText.h"
#include "database/SqlDatabase.h"
#include "orderserver/OrderServiceDataBase.h"
#include "orderserver/OrderServiceStats.h"

#include "core/database/DatabaseFixture.h"
#include "orderserver/StatsOrders.h"
#include "support/LoopbackHttp.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <map>

namespace order_service_stats_test {

using kalvren::orderservice::OrderServiceStats;
using kalvren::orderservice::order::Order;
using kalvren::orderservice::order::Orders;
using kalvren::test::MakeStatsOrder;

// toString() on these keeps the braces, while the metric labels carry the id without them, which
// is why the expected labels below spell the digits out.
const QUuid kClientA("{6f1c2b1e-3a4d-4e5f-8a9b-0c1d2e3f4a5b}");
const QUuid kClientB("{0d9e8f7a-6b5c-4d3e-9f2a-1b0c9d8e7f6a}");

QString File()
{
    // Asks the database class for its own configured path, so that the raw SQL helpers read the
    // file the collector writes.
    return kalvren::orderservice::database::OrderServiceDataBase(true).GetDatabaseConfig().GetDatabaseFile();
}

qlonglong Count(const QString& statement)
{
    // Reads the first column of the first row, so the statement has to yield at least one row. A
    // COUNT(*) without grouping does so even on an empty table.
    return kalvren::test::RunSql(File(), { statement }).at(0).at(0).toLongLong();
}

// The collector on a thread of its own, set up as the order-book server sets it up.
class StatsThread {
public:
    explicit StatsThread(quint16 port) : m_stats(new OrderServiceStats(true, "127.0.0.1", port))
    {
        // The move comes before start(), so that OnStart runs on the collector's thread. QThread
        // emits started before it enters its event loop, hence OnStart is done before any queued
        // call such as Flush or OnStop gets its turn.
        m_stats->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::started, m_stats, &OrderServiceStats::OnStart);
        // Deferred deletions are still carried out while a QThread finishes, so the collector is
        // destroyed on its own thread and needs no delete here.
        QObject::connect(&m_thread, &QThread::finished, m_stats, &QObject::deleteLater);
        m_thread.start();
    }
    ~StatsThread()
    {
        // OnStop needs the running event loop, so it goes before quit(). The blocking call returns
        // once OnStop has finished, and it would deadlock if this destructor ran on the
        // collector's own thread.
        QMetaObject::invokeMethod(m_stats, &OrderServiceStats::OnStop, Qt::BlockingQueuedConnection);
        m_thread.quit();
        // Destroying a QThread that still runs is fatal, so the destructor waits before m_thread
        // goes away. Once it returns, the port and the database are free for the next collector.
        m_thread.wait();
    }

    // Both operators hand out the collector itself, so `emit stats->OrderAction(...)` raises the
    // signal from the test's thread and not from the collector's.
    OrderServiceStats& operator*() { return *m_stats; }
    OrderServiceStats* operator->() { return m_stats; }

    // Returns once the collector has handled and stored everything reported before.
    void Sync() { QMetaObject::invokeMethod(m_stats, &OrderServiceStats::Flush, Qt::BlockingQueuedConnection); }

private:
    QThread m_thread;
    // Not deleted by hand: the finished connection made in the constructor frees it. The pointer
    // dangles after the thread has ended.
    OrderServiceStats* m_stats;
};

// Metric lines by everything before their value: `orders{type="total"}` -> "3".
std::map<std::string, std::string> FetchMetrics(quint16 port)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port)));
    request.setRawHeader("Connection", "close");
    int status = 0;
    const QByteArray text = kalvren::test::HttpExchange(network, request, "GET", {}, 10000, status);
    EXPECT_EQ(status, 200);
    std::map<std::string, std::string> metrics;
    for (const QByteArray& line : text.split('\n')) {
        // The split is at the last blank, so a blank inside a label value stays in the key. Lines
        // without a blank, such as the empty one after the final newline, give -1 and are skipped.
        const int blank = line.lastIndexOf(' ');
        if (blank > 0)
            metrics[line.left(blank).toStdString()] = line.mid(blank + 1).toStdString();
    }
    return metrics;
}

class OrderServiceStatsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Totals are stored in the database and loaded by the next collector, so a leftover file
        // would shift the counts of the test about to run.
        kalvren::orderservice::database::OrderServiceDataBase(true).RemoveDatabase();
        // The number is kept for the whole test, because several collectors, and in one test a
        // foreign server, bind it in turn.
        m_port = kalvren::test::FreeLoopbackPort();
    }

    void TearDown() override
    {
        kalvren::orderservice::database::OrderServiceDataBase(true).RemoveDatabase();
        kalvren::core::database::SqlDatabase::SetDatabaseConfig({});
    }

    quint16 m_port = 0;
};

const QDateTime Now()
{
    return QDateTime::currentDateTimeUtc();
}

// The order once `taker` accepted it, and once the maker approved (swapping).
Order Taken(const Order& order, const std::string& taker, bool swapping)
{
    // Id, assets and amounts are copied unchanged, so the report refers to the same order in a
    // later state. The accepted flag is set in either case; `swapping` alone tells the two states
    // apart.
    return MakeStatsOrder(order.id, order.alpha_asset.name, order.alpha_asset.nominal_amount, order.beta_asset.name,
        order.beta_asset.nominal_amount, true, swapping, taker);
}

// Per currency, the sums of both sides of the order_actions rows whose action holds `word`, as
// the collector's decimal texts.
std::map<std::string, std::string> VolumesOfRows(const QString& table, const QString& word)
{
    kalvren::orderservice::VolumeMap volumes;
    // The action is matched as a substring: "add" finds "add-new" but not "load-placed-orders".
    // The table name is a parameter, so the same sum also serves swap_actions.
    for (const auto& row : kalvren::test::RunSql(File(),
             { "SELECT maker_currency, maker_volume, taker_currency, taker_volume FROM " + table
                 + " WHERE instr(action, '" + word + "') > 0;" })) {
        for (int side = 0; side < 2; ++side) {
            // Side 0 reads columns 0 and 1, side 1 reads columns 2 and 3. An amount that does not
            // parse is skipped without dropping the other side: the order of "not a number" BTC
            // for 100 USDT still adds 100 to USDT.
            if (const auto amount = kalvren::core::ParseDecimal(row.at(side * 2 + 1).toString().toStdString()))
                volumes[row.at(side * 2).toString().toStdString()] += *amount;
        }
    }
    std::map<std::string, std::string> texts;
    for (const auto& [name, volume] : volumes)
        texts[name] = kalvren::orderservice::DecimalText(volume);
    return texts;
}

std::map<std::string, std::string> MetricVolumes(const std::map<std::string, std::string>& metrics, const char* prefix)
{
    std::map<std::string, std::string> volumes;
    // With the prefix `orders_volume{type="total"` the key
    // `orders_volume{type="total",name="BTC"}` leaves `BTC"}` after the start, and cutting the
    // last two characters gives BTC. This relies on name being the last label.
    const std::string start = std::string(prefix) + ",name=\"";
    for (const auto& [key, value] : metrics) {
        if (key.rfind(start, 0) == 0)
            volumes[key.substr(start.size(), key.size() - start.size() - 2)] = value;
    }
    return volumes;
}

// Most figures are checked twice, once against a count or sum over the table and once against a
// literal, so that metrics and rows that are wrong in the same way still fail.
TEST_F(OrderServiceStatsTest, MetricsAgreeWithTheTablesAfterAScriptedSession)
{
    const Order o1 = MakeStatsOrder("o1", "BTC", "0.5", "USDT", "15000");
    const Order o2 = MakeStatsOrder("o2", "ETH", "2", "BTC", "0.1");
    const Order o3 = MakeStatsOrder("o3", "BTC", "1", "USDT", "30000");
    const Order o4 = MakeStatsOrder("o4", "ETH", "1", "USDT", "2000");
    // An unreadable amount must not cost the order its place in the counts: it is still one of the
    // four added and one of the two placed.
    const Order bad = MakeStatsOrder("o5", "BTC", "not a number", "USDT", "100");
    const std::string b = kClientB.toString().toStdString();
    {
        StatsThread stats(m_port);
        emit stats->ClientConnectionAction(Now(), kClientA, "connected");
        emit stats->ClientConnectionAction(Now(), kClientB, "connected");
        emit stats->OrdersAction(Now(), { o1, o2 }, "add-new");
        emit stats->OrdersAction(Now(), { o3 }, "add-new");
        // Loading is not adding: o4 enters neither orders total nor its volume, so its 1 ETH and
        // 2000 USDT are absent from the sums below.
        emit stats->OrdersAction(Now(), { o4 }, "load-placed-orders");
        emit stats->OrderAction(Now(), bad, "add-new");
        // o1: accepted, approved, running.
        emit stats->OrderAction(Now(), Taken(o1, b, false), "accepted");
        emit stats->OrderAction(Now(), Taken(o1, b, true), "swapping");
        emit stats->SwapAction(Now(), Taken(o1, b, true), "swap-start");
        // o2: runs and the maker finishes it; the taker's report of the same changes nothing.
        emit stats->SwapAction(Now(), Taken(o2, b, true), "swap-start");
        // The maker's finish arrives as an order report and as a swap report, yet finished must be
        // 1, in line with the single maker-finished row in swap_actions.
        emit stats->OrderAction(Now(), Taken(o2, b, true), "maker-finished");
        emit stats->SwapAction(Now(), Taken(o2, b, true), "maker-finished");
        emit stats->SwapAction(Now(), Taken(o2, b, true), "taker-finished");
        // o3: runs and fails on the taker's side.
        emit stats->SwapAction(Now(), Taken(o3, b, true), "swap-start");
        emit stats->SwapAction(Now(), Taken(o3, b, true), "taker-error");
        // A swap report for an order that does not swap is not counted.
        emit stats->SwapAction(Now(), o4, "swap-start");
        emit stats->OrdersAction(Now(), { o4 }, "delete-request");
        emit stats->ClientConnectionAction(Now(), kClientB, "disconnected");
        // A second connection of A counts as a connection, not as a second client.
        emit stats->ClientConnectionAction(Now(), kClientA, "connected");
        // The reports are handled on another thread, so fetching without this wait could see a
        // half-processed session.
        stats.Sync();

        const auto metrics = FetchMetrics(m_port);
        EXPECT_EQ(metrics.at("up"), "1");
        EXPECT_EQ(metrics.at("client{uuid=\"6f1c2b1e-3a4d-4e5f-8a9b-0c1d2e3f4a5b\"}"), "1");
        EXPECT_EQ(metrics.count("client{uuid=\"0d9e8f7a-6b5c-4d3e-9f2a-1b0c9d8e7f6a\"}"), 0u);
        EXPECT_EQ(metrics.at("clients{type=\"connected\"}"), "1");
        EXPECT_EQ(metrics.at("clients{type=\"connections-total\"}"),
            std::to_string(Count("SELECT COUNT(*) FROM client_connection_actions WHERE action = 'connected';")));
        // A connects twice and B once, which makes 3 connections. With B gone, A is the one client
        // still connected.
        EXPECT_EQ(metrics.at("clients{type=\"connections-total\"}"), "3");

        EXPECT_EQ(metrics.at("orders{type=\"total\"}"),
            std::to_string(Count("SELECT COUNT(*) FROM order_actions WHERE instr(action, 'add') > 0;")));
        EXPECT_EQ(metrics.at("orders{type=\"total\"}"), "4");
        // o3 and the order with the bad amount are placed; o1 swaps, o2 ended, o4 was deleted.
        EXPECT_EQ(metrics.at("orders{type=\"placed\"}"), "2");
        EXPECT_EQ(MetricVolumes(metrics, "orders_volume{type=\"total\""), VolumesOfRows("order_actions", "add"));
        // BTC is 0.5 from o1, 0.1 from o2 and 1 from o3; ETH is 2 from o2; USDT is 15000 + 30000 +
        // 100, the last from the order with the unreadable BTC amount.
        EXPECT_EQ(MetricVolumes(metrics, "orders_volume{type=\"total\""),
            (std::map<std::string, std::string> { { "BTC", "1.6" }, { "ETH", "2" }, { "USDT", "45100" } }));
        EXPECT_EQ(MetricVolumes(metrics, "orders_volume{type=\"placed\""),
            (std::map<std::string, std::string> { { "BTC", "1" }, { "USDT", "30100" } }));

        EXPECT_EQ(metrics.at("swaps{type=\"started\"}"),
            std::to_string(Count("SELECT COUNT(*) FROM swap_actions WHERE instr(action, 'start') > 0;")));
        // The starts of o1, o2 and o3 make 3. One finished and one failed, which leaves o1 in
        // progress.
        EXPECT_EQ(metrics.at("swaps{type=\"total\"}"), "3");
        EXPECT_EQ(metrics.at("swaps{type=\"finished\"}"),
            std::to_string(Count("SELECT COUNT(*) FROM swap_actions WHERE instr(action, 'maker-finished') > 0;")));
        EXPECT_EQ(metrics.at("swaps{type=\"error\"}"),
            std::to_string(Count("SELECT COUNT(*) FROM swap_actions WHERE instr(action, 'maker-error') > 0 OR "
                                 "instr(action, 'taker-error') > 0;")));
        EXPECT_EQ(metrics.at("swaps{type=\"finished\"}"), "1");
        EXPECT_EQ(metrics.at("swaps{type=\"error\"}"), "1");
        EXPECT_EQ(metrics.at("swaps{type=\"in-progress\"}"), "1");
        std::vector<std::string> swapLines;
        for (const auto& [key, value] : metrics) {
            // The brace in the prefix matters: it keeps out `swaps{` and `swaps_volume{`, leaving
            // the lines that describe single running swaps.
            if (key.rfind("swap{", 0) == 0)
                swapLines.push_back(key);
        }
        // An ASSERT and not an EXPECT, because front() on an empty vector is undefined.
        ASSERT_EQ(swapLines.size(), 1u);
        EXPECT_NE(swapLines.front().find("taker_uuid=\"0d9e8f7a-6b5c-4d3e-9f2a-1b0c9d8e7f6a\",order_id=\"o1\""),
            std::string::npos);
        EXPECT_EQ(MetricVolumes(metrics, "swaps_volume{type=\"total\""), VolumesOfRows("swap_actions", "start"));
        EXPECT_EQ(MetricVolumes(metrics, "swaps_volume{type=\"in-progress\""),
            (std::map<std::string, std::string> { { "BTC", "0.5" }, { "USDT", "15000" } }));
        EXPECT_EQ(Count("SELECT COUNT(*) FROM swap_actions WHERE order_id = 'o4';"), 0);
    }

    // Only the totals survive a restart.
    StatsThread restarted(m_port);
    // The first collector was stopped at the end of the block above, which freed the port. This
    // wait makes sure that OnStart has run before the metrics are fetched.
    restarted.Sync();
    const auto metrics = FetchMetrics(m_port);
    EXPECT_EQ(metrics.at("clients{type=\"connected\"}"), "0");
    EXPECT_EQ(metrics.at("clients{type=\"connections-total\"}"), "3");
    EXPECT_EQ(metrics.at("orders{type=\"placed\"}"), "0");
    EXPECT_EQ(metrics.at("orders{type=\"total\"}"), "4");
    EXPECT_EQ(metrics.at("swaps{type=\"in-progress\"}"), "0");
    EXPECT_EQ(metrics.at("swaps{type=\"started\"}"), "3");
    EXPECT_EQ(metrics.at("orders_volume{type=\"total\",name=\"USDT\"}"), "45100");
}

// One scenario per line: the reports, then the metric values they lead to and the rows written.
TEST_F(OrderServiceStatsTest, ActionWordsDecideWhatIsCounted)
{
    // Picks which of the four signals carries the report. The singular kinds send just the first
    // order of the list, so that list must not be empty.
    enum Kind { OrderReport, OrdersReport, SwapReport, SwapsReport };
    struct Report {
        Kind kind;
        Orders orders;
        const char* action;
    };
    const Order open = MakeStatsOrder("x", "BTC", "0.5", "USDT", "1.25");
    const Order accepted = MakeStatsOrder("x", "BTC", "0.5", "USDT", "1.25", true, false, "{t}");
    const Order swapping = MakeStatsOrder("x", "BTC", "0.5", "USDT", "1.25", true, true, "{t}");
    // `metrics` names just the values a scenario cares about; other lines are not compared.
    // `swapRows` is the full row count of swap_actions, which shows whether a report was stored
    // even where it changes no metric.
    struct Case {
        const char* name;
        std::vector<Report> reports;
        std::map<std::string, std::string> metrics;
        qlonglong swapRows;
    };
    // Action words count by what they contain: "restarted" contains "start" and so counts as a
    // started swap, while "load-swap-orders" fills in-progress and leaves started at 0. Errors are
    // counted per report, not per swap: taker-error followed by maker-error on one swap gives 2
    // errors and, with its start, 3 rows. Swap reports for orders that are not swapping leave no
    // row, so of x and y in the load scenario just x is stored.
    const Case cases[] = {
        { "add counts", { { OrderReport, { open }, "add-new" } },
            { { "orders{type=\"placed\"}", "1" }, { "orders{type=\"total\"}", "1" } }, 0 },
        { "load only stores", { { OrdersReport, { open }, "load-placed-orders" } },
            { { "orders{type=\"placed\"}", "1" }, { "orders{type=\"total\"}", "0" } }, 0 },
        { "accepted is stored but not placed", { { OrderReport, { accepted }, "accepted" } },
            { { "orders{type=\"placed\"}", "0" }, { "orders{type=\"total\"}", "0" } }, 0 },
        { "delete removes", { { OrdersReport, { open }, "add-new" }, { OrdersReport, { open }, "delete-reconnect" } },
            { { "orders{type=\"placed\"}", "0" }, { "orders{type=\"total\"}", "1" } }, 0 },
        { "maker-error removes the order", { { OrderReport, { open }, "add-new" }, { OrderReport, { open }, "maker-error" } },
            { { "orders{type=\"placed\"}", "0" } }, 0 },
        { "load-swap-orders keeps only swapping orders",
            { { SwapsReport, { swapping, MakeStatsOrder("y", "ETH", "1", "BTC", "1", true, false) }, "load-swap-orders" } },
            { { "swaps{type=\"in-progress\"}", "1" }, { "swaps{type=\"started\"}", "0" } }, 1 },
        { "start anywhere counts", { { SwapReport, { swapping }, "restarted" } },
            { { "swaps{type=\"started\"}", "1" }, { "swaps{type=\"total\"}", "1" },
                { "swaps_volume{type=\"total\",name=\"USDT\"}", "1.25" } },
            1 },
        { "taker-finished changes nothing",
            { { SwapReport, { swapping }, "swap-start" }, { SwapReport, { swapping }, "taker-finished" } },
            { { "swaps{type=\"in-progress\"}", "1" }, { "swaps{type=\"finished\"}", "0" } }, 2 },
        { "failed on both sides counts two errors",
            { { SwapReport, { swapping }, "swap-start" }, { SwapReport, { swapping }, "taker-error" },
                { SwapsReport, { swapping }, "maker-error" } },
            { { "swaps{type=\"in-progress\"}", "0" }, { "swaps{type=\"error\"}", "2" } }, 3 },
        { "delete ends a swap without counting",
            { { SwapReport, { swapping }, "swap-start" }, { SwapsReport, { swapping }, "delete-disconnect" } },
            { { "swaps{type=\"in-progress\"}", "0" }, { "swaps{type=\"finished\"}", "0" },
                { "swaps{type=\"error\"}", "0" } },
            2 },
        { "no swap report for an order that does not swap",
            { { SwapReport, { accepted }, "swap-start" }, { SwapsReport, { open }, "maker-finished" } },
            { { "swaps{type=\"started\"}", "0" }, { "swaps{type=\"finished\"}", "0" } }, 0 },
    };
    for (const Case& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        // SetUp clears the database once per test, but each scenario expects to count from zero.
        // The previous scenario's collector is already gone here, as it is destroyed at the end of
        // each pass.
        kalvren::orderservice::database::OrderServiceDataBase(true).RemoveDatabase();
        StatsThread stats(m_port);
        for (const Report& report : scenario.reports) {
            switch (report.kind) {
            case OrderReport: emit stats->OrderAction(Now(), report.orders.front(), report.action); break;
            case OrdersReport: emit stats->OrdersAction(Now(), report.orders, report.action); break;
            case SwapReport: emit stats->SwapAction(Now(), report.orders.front(), report.action); break;
            case SwapsReport: emit stats->SwapsAction(Now(), report.orders, report.action); break;
            }
        }
        stats.Sync();
        const auto metrics = FetchMetrics(m_port);
        for (const auto& [key, value] : scenario.metrics) {
            // at() throws on a missing key, so presence is asserted first, which reports the key's
            // name instead.
            ASSERT_EQ(metrics.count(key), 1u) << key;
            EXPECT_EQ(metrics.at(key), value) << key;
        }
        EXPECT_EQ(Count("SELECT COUNT(*) FROM swap_actions;"), scenario.swapRows);
    }
}

TEST_F(OrderServiceStatsTest, MetricsPortThatCannotBeBoundIsReportedAndTotalsAreKept)
{
    {
        // This first run stores a total of 1, which the run without an endpoint must carry on
        // from.
        StatsThread stats(m_port);
        emit stats->ClientConnectionAction(Now(), kClientA, "connected");
        stats.Sync();
    }

    QTemporaryDir logs;
    kalvren::log::InitLoggers(kalvren::log::error, logs.path().toStdString());
    QTcpServer occupant;
    // If the port were not really taken, the collector below could bind it and the log checks
    // would be pointless.
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, m_port));
    {
        StatsThread stats(m_port);
        emit stats->ClientConnectionAction(Now(), kClientB, "connected");
        stats.Sync();
    }
    // Logging is switched off before the file is read, and before the temporary directory is
    // deleted at the end of the test.
    kalvren::log::InitLoggers(kalvren::log::none, logs.path().toStdString());
    QFile log(logs.filePath("orderserviceserver.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("Failed to init http server: cannot listen on 127.0.0.1:" + QByteArray::number(m_port)))
        << text.toStdString();
    // The newline is part of the match: the message checked above continues with a colon after
    // "server", so it cannot satisfy this check, and a second message has to be there.
    EXPECT_TRUE(text.contains("Failed to init http server\n")) << text.toStdString();
    // Frees the port, so that the third collector can serve the totals.
    occupant.close();

    // The reports were still recorded, and the stored totals were not overwritten.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM client_connection_actions;"), 2);
    StatsThread stats(m_port);
    stats.Sync();
    // 1 from the first run plus 1 from the run that had no endpoint. Had that run started from
    // zero and saved its own count, this would read 1.
    EXPECT_EQ(FetchMetrics(m_port).at("clients{type=\"connections-total\"}"), "2");
}

// Metrics are off by default: no error to report. A stop right after a burst of reports still
// stores every one of them.
TEST_F(OrderServiceStatsTest, WithoutHostOrPortThereIsNoEndpointNoErrorAndEveryReportIsRecordedAtTheStop)
{
    QTemporaryDir logs;
    kalvren::log::InitLoggers(kalvren::log::error, logs.path().toStdString());
    constexpr int kConnections = 300;
    {
        // Port 0 means no endpoint is opened. There is deliberately no Sync in this block: leaving
        // it runs OnStop, which alone has to get the 301 reports into the tables.
        StatsThread stats(0);
        emit stats->OrderAction(Now(), MakeStatsOrder("z", "BTC", "1", "ETH", "2"), "add-new");
        for (int i = 0; i < kConnections; ++i)
            emit stats->ClientConnectionAction(Now(), QUuid::createUuid(), "connected");
    }
    kalvren::log::InitLoggers(kalvren::log::none, logs.path().toStdString());
    QFile log(logs.filePath("orderserviceserver.log"));
    // A log file that was never created counts as empty, since either way no error was logged.
    const QByteArray logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    EXPECT_TRUE(logged.isEmpty()) << logged.toStdString();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM order_actions;"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM client_connection_actions;"), kConnections);
    // indexOf gives -1 when the text is absent. The stored state has to hold the one added order,
    // so the totals are saved at the stop even without an endpoint.
    EXPECT_NE(kalvren::test::RunSql(File(), { "SELECT data FROM stat_state;" }).at(0).at(0).toString().indexOf(
                  "\"orders_total\":1"),
        -1);
}

} // namespace order_service_stats_test
