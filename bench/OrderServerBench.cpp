// The order-book server program under N concurrent clients on loopback: the time until every
// client has the book, how long a placed order takes to reach the clients (it waits for the
// 500 ms update tick), how many "update" frames the clients receive per second, and the
// server process's memory.
#include "orderservice/ProtocolFrame.h"
#include "support/OrderServerProcess.h"

#include "client-data.pb.h"
#include "orderservice/ClientDataPayload.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kOrdersPerClient = 5;
constexpr int kPlaceSpacingMs = 100;

// Milliseconds since the benchmark's clock started.
QElapsedTimer g_clock;

class BenchClient {
public:
    BenchClient(std::map<std::string, qint64>& sentAt, std::vector<double>& latencies, int& updates)
        : m_identity(QUuid::createUuid()), m_socket(m_identity.toString())
    {
        QObject::connect(&m_socket, QOverload<const QList<QSslError>&>::of(&QWebSocket::sslErrors), &m_socket,
            [this](const QList<QSslError>& errors) { m_socket.ignoreSslErrors(errors); });
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &m_socket,
            [this, &sentAt, &latencies, &updates](const QString& text) {
                // The clients share the benchmark's one thread: "update" frames are scanned, not parsed.
                const std::string frame = text.toStdString();
                if (frame.find(R"("method": "update")") != std::string::npos) {
                    ++updates;
                    CountNewOrders(frame, sentAt, latencies);
                    return;
                }
                if (frame.find(R"("method": "client_data")") != std::string::npos)
                    Answer();
                else if (frame.find(R"("method": "init_orders")") != std::string::npos)
                    m_hasBook = true;
            });
    }

    void Open(quint16 port) { m_socket.open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(port))); }
    bool HasBook() const { return m_hasBook; }
    int OrdersSeen() const { return m_ordersSeen; }

    void Place(const std::string& marker)
    {
        nlohmann::json order = { { "id", "null" }, { "valid_until", 0 }, { "is_accepted", false },
            { "is_swapping", false },
            { "alpha_asset", { { "ledger", { { "name", "null" } } }, { "name", "BTC" }, { "nominal_amount", marker } } },
            { "beta_asset", { { "ledger", { { "name", "null" } } }, { "name", "ETH" }, { "nominal_amount", "8" } } },
            { "maker",
                { { "id", Id() }, { "network_identity", { { "type", "order_service" }, { "id", Id() } } } } } };
        m_socket.sendTextMessage(kalvren::orderservice::WriteRequest(
            "add_orders", { { "client_id", Id() }, { "orders", nlohmann::json::array({ order }) } }));
    }

private:
    // Every placed order carries its marker as its first amount; the other amount never matches.
    void CountNewOrders(const std::string& frame, const std::map<std::string, qint64>& sentAt,
        std::vector<double>& latencies)
    {
        static const std::string kAmount = R"("nominal_amount":")";
        for (auto at = frame.find(kAmount); at != std::string::npos; at = frame.find(kAmount, at)) {
            at += kAmount.size();
            const auto sent = sentAt.find(frame.substr(at, frame.find('"', at) - at));
            if (sent == sentAt.end())
                continue;
            latencies.push_back(static_cast<double>(g_clock.elapsed() - sent->second));
            ++m_ordersSeen;
        }
    }

    std::string Id() const { return m_identity.toString().toStdString(); }

    void Answer()
    {
        kalvren::peertopeer::protocol::ClientData data;
        data.set_action(kalvren::peertopeer::protocol::response_client_data_action);
        data.set_is_testnet(true);
        nlohmann::json params;
        to_json(params, kalvren::orderservice::client_data_payload::ClientDataPayload(Id(), data.SerializeAsString()));
        m_socket.sendTextMessage(kalvren::orderservice::WriteRequest("client_data", params));
    }

    QUuid m_identity;
    QWebSocket m_socket;
    bool m_hasBook = false;
    int m_ordersSeen = 0;
};

template <typename Condition> bool RunUntil(Condition condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

double ResidentMegabytes(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<int>(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void ConcurrentClientsPlaceOrders(benchmark::State& state)
{
    const int clientCount = static_cast<int>(state.range(0));
    for (auto _ : state) {
        kalvren::test::OrderServerProcess server;
        const double idleMegabytes = ResidentMegabytes(server.ProcessId(), "VmRSS:");
        g_clock.start();

        std::map<std::string, qint64> sentAt;
        std::vector<double> latencies;
        int updates = 0;
        std::vector<std::unique_ptr<BenchClient>> clients;
        for (int i = 0; i < clientCount; ++i)
            clients.push_back(std::make_unique<BenchClient>(sentAt, latencies, updates));
        QElapsedTimer connecting;
        connecting.start();
        for (auto& client : clients)
            client->Open(server.Port());
        const bool connected = RunUntil(
            [&] { return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->HasBook(); }); },
            120000);
        const double connectMs = static_cast<double>(connecting.elapsed());

        QElapsedTimer placing;
        placing.start();
        const int total = clientCount * kOrdersPerClient;
        for (int round = 0; round < kOrdersPerClient; ++round) {
            for (int i = 0; i < clientCount; ++i) {
                const std::string marker = std::to_string(round) + "." + std::to_string(i + 1);
                sentAt[marker] = g_clock.elapsed();
                clients[i]->Place(marker);
            }
            RunUntil([] { return false; }, kPlaceSpacingMs);
        }
        const bool delivered = RunUntil(
            [&] {
                return std::all_of(
                    clients.begin(), clients.end(), [total](const auto& c) { return c->OrdersSeen() >= total; });
            },
            120000);
        const double placingSeconds = static_cast<double>(placing.elapsed()) / 1000.0;

        if (!connected || !delivered)
            state.SkipWithError("not every client got the book and every order in time");
        state.counters["connect_all_ms"] = connectMs;
        state.counters["add_to_update_p50_ms"] = Percentile(latencies, 0.50);
        state.counters["add_to_update_p99_ms"] = Percentile(latencies, 0.99);
        state.counters["updates_per_s"] = static_cast<double>(updates) / placingSeconds;
        state.counters["orders_delivered_per_s"] = static_cast<double>(latencies.size()) / placingSeconds;
        state.counters["server_idle_rss_mb"] = idleMegabytes;
        state.counters["server_rss_mb"] = ResidentMegabytes(server.ProcessId(), "VmRSS:");
        state.counters["server_peak_rss_mb"] = ResidentMegabytes(server.ProcessId(), "VmHWM:");
        clients.clear();
        server.Stop();
    }
}
BENCHMARK(ConcurrentClientsPlaceOrders)->Arg(50)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
