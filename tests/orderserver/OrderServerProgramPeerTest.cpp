/*
 * Runs the order server as a separate process and checks it from outside: through client
 * connections on the loopback interface, its metrics page, its output and log, its exit code and
 * the statistics database it leaves behind. Most tests start a server, connect clients to the port
 * it reports, and end by stopping it and expecting exit code 0. The stored totals are read only
 * after the stop. What the server does in answer to a client is awaited with a time limit, because
 * it happens in another process.
 */
#include "keys/ServiceIdentity.h"
#include "orderservice/OrdersPayload.h"
#include "orderserver/DescriptorBudget.h"

#include "support/EventLoop.h"
#include "support/LoopbackHttp.h"
#include "support/OrderBookTestClient.h"
#include "support/OrderServerProcess.h"
#include "support/WebSocketTestClient.h"

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace order_server_program_peer_test {

using kalvren::test::OrderBookTestClient;
using kalvren::test::OrderServerProcess;
using namespace std::chrono_literals;

// The totals the server stored in its statistics database, as JSON text; empty when none.
std::string StoredTotals(const QString& dataDirectory)
{
    // The connection has a name of its own, so it neither replaces nor disturbs Qt's default
    // database connection.
    const QString connection = QStringLiteral("stored-totals");
    std::string totals;
    {
        // The database and query objects live in an inner block because Qt requires them to be
        // gone before removeDatabase; otherwise it warns that the connection is still in use.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(QDir(dataDirectory).filePath(QStringLiteral("Travoske/Ridad/testnet/orderservice-stats.db")));
        if (database.open()) {
            QSqlQuery query(QStringLiteral("SELECT data FROM stat_state;"), database);
            // Only the first row is read. If the file cannot be opened, or the table is absent or
            // empty, the string stays empty.
            if (query.next())
                totals = query.value(0).toString().toStdString();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return totals;
}

TEST(OrderServerProgramPeerTest, ServesClientsAndStoresItsStatisticsOnTerm)
{
    // The metrics port is chosen beforehand because it goes in as an option, while the client port
    // is asked of the running server.
    const quint16 metricsPort = kalvren::test::FreeLoopbackPort();
    OrderServerProcess server({ true, QStringLiteral("127.0.0.1:%1").arg(metricsPort), {}, {} });
    ASSERT_NE(server.Port(), 0);
    EXPECT_TRUE(server.Output().contains(QStringLiteral("listening on 127.0.0.1:%1\n").arg(server.Port())));

    OrderBookTestClient maker;
    OrderBookTestClient taker;
    ASSERT_TRUE(maker.Open(server.Port()));
    ASSERT_TRUE(taker.Open(server.Port()));
    const auto placed = maker.PlaceOrder(kalvren::test::MakeBookOrder());
    ASSERT_TRUE(placed);
    // The taker was told of it on the tick.
    ASSERT_TRUE(taker.AwaitMethod("update"));

    QNetworkAccessManager network;
    int status = 0;
    const QByteArray metrics = kalvren::test::HttpExchange(network,
        QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(metricsPort))), "GET", {}, 10000, status);
    EXPECT_EQ(status, 200);
    // The maker and the taker make two connections, and the same 2 is expected in the stored
    // totals below.
    EXPECT_TRUE(metrics.contains("clients{type=\"connections-total\"} 2")) << metrics.toStdString();

    EXPECT_EQ(server.Stop(), 0) << server.Errors().toStdString();
    // Parsing with exceptions off turns an empty or broken text into a discarded value, which is
    // no object, so the next check fails with a message instead of the test ending in an
    // exception.
    const auto totals = nlohmann::json::parse(StoredTotals(server.DataDirectory()), nullptr, false);
    ASSERT_TRUE(totals.is_object()) << "no stored totals";
    // The default of 0 makes a missing key fail the comparison too.
    EXPECT_EQ(totals.value("connections_total", 0), 2);
    EXPECT_EQ(totals.value("orders_total", 0), 1);
}

TEST(OrderServerProgramPeerTest, AnInterruptStopsItAsCleanlyAsTerm)
{
    OrderServerProcess server;
    OrderBookTestClient client;
    ASSERT_TRUE(client.Open(server.Port()));
    EXPECT_EQ(server.Stop(SIGINT), 0) << server.Errors().toStdString();
    const auto totals = nlohmann::json::parse(StoredTotals(server.DataDirectory()), nullptr, false);
    ASSERT_TRUE(totals.is_object()) << "no stored totals";
    EXPECT_EQ(totals.value("connections_total", 0), 1);
}

TEST(OrderServerProgramPeerTest, LimitsOfTheCommandLineHold)
{
    OrderServerProcess::Options options;
    options.extraArguments = QStringList { "--max-client-connections", "1", "--max-orders-per-request", "1" };
    OrderServerProcess server(options);
    OrderBookTestClient client;
    ASSERT_TRUE(client.Open(server.Port()));
    // Two orders in one request, one more than --max-orders-per-request allows. The refusal comes
    // as an ordinary response with an error in its result, and the connection stays open, as the
    // check further down confirms.
    const kalvren::orderservice::order::Orders two(2, kalvren::test::MakeBookOrder());
    nlohmann::json params;
    kalvren::orderservice::orders_payload::OrdersPayload payload;
    payload.client_id = client.Id();
    payload.orders = two;
    to_json(params, payload);
    const auto refused = client.AwaitResponse(client.Request("add_orders", params));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->at("result").contains("error")) << refused->dump();

    // The same secret makes this a second connection of the same client, which exceeds
    // --max-client-connections 1. It does not wait for the order book, since the server is
    // expected to close it; the first connection must survive.
    OrderBookTestClient again(client.Secret());
    ASSERT_TRUE(again.Open(server.Port(), /*awaitBook=*/false));
    EXPECT_TRUE(kalvren::test::SpinUntil([&] { return !again.IsConnected(); }, 10s));
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(server.Stop(), 0);
}

// Under a low limit of descriptors the server serves as many clients as its descriptors allow,
// says so at the start, and closes the others at once: none is left waiting.
TEST(OrderServerProgramPeerTest, AtItsDescriptorLimitTheExcessIsClosedAtOnce)
{
    constexpr int kDescriptors = 64;
    constexpr int kClients = 100;
    OrderServerProcess::Options options;
    options.descriptorLimit = kDescriptors;
    options.extraArguments = QStringList { "--max-connections", "5000" };
    OrderServerProcess server(options);
    // The bound comes from the server's own calculation, so the test follows any change to how
    // descriptors are shared out.
    const std::size_t most = kalvren::orderservice::ConnectionsWithin(kDescriptors);
    EXPECT_TRUE(server.Errors().contains(
        QStringLiteral("--max-connections 5000 is more than %1 descriptors allow: at most %2 connections")
            .arg(kDescriptors)
            .arg(most)))
        << server.Errors().toStdString();

    std::vector<std::unique_ptr<kalvren::test::WebSocketTestClient>> clients;
    // A client is served once the server asks for its client data.
    const auto served = [](const auto& client) { return client->IsConnected() && !client->Texts().isEmpty(); };
    // A socket that never began to connect is in this state too, so the check means something only
    // after Open.
    const auto closed
        = [](const auto& client) { return client->Socket().state() == QAbstractSocket::UnconnectedState; };
    // A client that is connected but has received no text is neither served nor closed. One such
    // client left waiting keeps this false until the time limit fails the test.
    const auto settled = [&] {
        return std::all_of(clients.begin(), clients.end(), [&](const auto& c) { return served(c) || closed(c); });
    };
    // The clients connect a few at a time: the server gives each connection it takes a deadline
    // for its handshakes from the accept, and this one thread would otherwise set up the TLS of
    // every client before it answers the first; on a loaded machine that took longer than the
    // deadline, and the server rightly closed every connection unserved.
    constexpr int kClientsAtOnce = 10;
    // Ten rounds of 10 clients make 100. Earlier clients stay in the vector and keep their
    // connections, so the server fills up round by round, and each wait covers all clients so far.
    while (clients.size() < static_cast<std::size_t>(kClients)) {
        for (int i = 0; i < kClientsAtOnce; ++i) {
            clients.push_back(std::make_unique<kalvren::test::WebSocketTestClient>(kalvren::keys::NewPrivateIdentity()));
            clients.back()->Open(server.Port());
        }
        ASSERT_TRUE(kalvren::test::SpinUntil(settled, 60s))
            << std::count_if(clients.begin(), clients.end(), served) << " served, "
            << std::count_if(clients.begin(), clients.end(), closed) << " closed";
    }
    const auto servedCount = static_cast<std::size_t>(std::count_if(clients.begin(), clients.end(), served));
    EXPECT_GT(servedCount, 0U);
    // An upper bound rather than an exact count: fewer may be served, but not none and not more
    // than the start message promised.
    EXPECT_LE(servedCount, most);
    // Refused as accepted or at the handshake, whichever came first.
    EXPECT_TRUE(server.Log().contains(" refused: ")) << server.Log().toStdString();

    // Room again once they have gone.
    clients.clear();
    // Each try uses a new client, because the server may need a moment to notice that the old
    // connections are gone and may refuse the first attempts.
    EXPECT_TRUE(kalvren::test::SpinUntil(
        [&] {
            OrderBookTestClient late;
            return late.Open(server.Port());
        },
        30s));
    EXPECT_EQ(server.Stop(), 0);
}

// Clients refused because the server holds all it may cost its log two lines, however many
// there are: the first refusal, and their count once they pause. Whether each is refused as it
// is accepted or at its handshake, with the reason, they are one run.
TEST(OrderServerProgramPeerTest, ARunOfRefusalsAtCapacityIsLoggedOnceWithItsCount)
{
    constexpr int kRefused = 20;
    OrderServerProcess::Options options;
    options.extraArguments = QStringList { "--max-connections", "1" };
    OrderServerProcess server(options);
    OrderBookTestClient held;
    ASSERT_TRUE(held.Open(server.Port()));

    std::vector<std::unique_ptr<kalvren::test::WebSocketTestClient>> refused;
    for (int i = 0; i < kRefused; ++i) {
        refused.push_back(std::make_unique<kalvren::test::WebSocketTestClient>(kalvren::keys::NewPrivateIdentity()));
        refused.back()->Open(server.Port());
    }
    const auto closed = [](const auto& client) { return client->Socket().state() == QAbstractSocket::UnconnectedState; };
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return std::all_of(refused.begin(), refused.end(), closed); }, 60s));
    // The first of the 20 refusals has its own line, so the count reads 19 more. The text stops
    // before the duration, which varies from run to run.
    const QString count = QStringLiteral("Connections refused at capacity: %1 more in ").arg(kRefused - 1);
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return server.Log().contains(count); }, 60s))
        << server.Log().toStdString();
    // Counted only after the summary has appeared; earlier, the log could hold just the first
    // line.
    const QStringList refusals = server.Log().split('\n', Qt::SkipEmptyParts).filter("refused");
    EXPECT_EQ(refusals.size(), 2) << refusals.join('\n').toStdString();
    EXPECT_TRUE(held.IsConnected());
    EXPECT_EQ(server.Stop(), 0);
}

TEST(OrderServerProgramPeerTest, MainNetworkServerClosesATestNetworkClient)
{
    OrderServerProcess server({ false, {}, {}, {} });
    OrderBookTestClient client;
    // The client must not wait for the book here: the server closes it, and no init_orders frame
    // may have reached it.
    ASSERT_TRUE(client.Open(server.Port(), /*awaitBook=*/false));
    EXPECT_TRUE(kalvren::test::SpinUntil([&] { return !client.IsConnected(); }, 10s)) << server.Output().toStdString();
    EXPECT_TRUE(client.Frames("init_orders").empty());
    EXPECT_EQ(server.Stop(), 0);
}

TEST(OrderServerProgramPeerTest, RefusesToStartWithAClearMessage)
{
    QTemporaryDir empty;
    QTemporaryDir broken;
    // Both files exist but hold only a header line, so this case gets past the missing file and
    // fails on the content.
    for (const char* name : { "server.cert", "server.key" }) {
        QFile file(broken.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("-----BEGIN NOTHING-----\n");
    }
    struct Case {
        const char* what;
        QStringList arguments;
        int exitCode;
        const char* message;
    };
    // Exit code 1 goes with certificates that cannot be used, 2 with a command line that is
    // refused. Each message must name the file or option at fault.
    const std::vector<Case> cases {
        { "no certificate", { "--cert-dir", empty.path() }, 1, "server.cert" },
        { "no PEM certificate", { "--cert-dir", broken.path() }, 1, "server.cert" },
        { "bad listen address", { "--listen", "localhost" }, 2, "--listen" },
        { "bad log level", { "--log-level", "9" }, 2, "--log-level" },
        { "both networks", { "--testnet", "--mainnet" }, 2, "--mainnet" },
        { "unknown option", { "--fast" }, 2, "fast" },
        { "a limit of zero", { "--max-connections", "0" }, 2, "--max-connections" },
        { "a limit that is no number", { "--max-open-orders", "many" }, 2, "--max-open-orders" },
    };
    for (const Case& badCase : cases) {
        SCOPED_TRACE(badCase.what);
        QProcess process;
        // The arguments of the case come after these, so the bad --listen follows a good one. Port
        // 0 lets the system choose a free port.
        QStringList arguments { "--listen", "127.0.0.1:0", "--log-dir", empty.path() };
        process.start(OrderServerProcess::ProgramPath(), arguments + badCase.arguments);
        // A server that starts in spite of the bad argument would keep running, and fails here
        // after 30 seconds.
        ASSERT_TRUE(process.waitForFinished(30000));
        // The exit code means something only after a normal exit, so a crash is told apart first.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), badCase.exitCode);
        EXPECT_TRUE(process.readAllStandardError().contains(badCase.message));
        EXPECT_FALSE(process.readAllStandardOutput().contains("listening on"));
    }
}

} // namespace order_server_program_peer_test
