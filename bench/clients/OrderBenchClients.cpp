// One process of order-book clients for OrderServerBench, so that the clients' own work is
// spread over several processes and does not slow the figure of the server.
//
// Usage: OrderBenchClients PORT CLIENTS MAKERS [FLOOD_FRAMES]. Opens CLIENTS connections to
// wss://127.0.0.1:PORT, each with a private identity of its own, and prints "ready" once every
// one has the book. On the line "start" on standard input the first MAKERS clients each place
// one order a second; every client reads each announced order's first amount, the
// system-wide monotonic time in ms at which it was placed, and counts the delay to its arrival.
// With FLOOD_FRAMES, the last client also sends that many "add_orders" frames of kFloodOrders
// orders each from the start, as an attacker would: one frame per turn of the event loop, so the
// process goes on reading and answering meanwhile.
// On "stop" it prints "latencies MS:COUNT ..." (delays in whole ms with their counts) and
// "dropped N" (clients whose connection ended), then ends.
#include "keys/ServiceIdentity.h"
#include "orderservice/ClientDataPayload.h"
#include "orderservice/ProtocolFrame.h"
#include "process/ProcessStores.h"

#include "client-data.pb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kOrderIntervalMs = 1000;
constexpr int kFloodOrders = 40000;
// Connections opened at a time, and the pause between: the server's TLS handshakes have a
// time-out, which thousands at once would overrun.
constexpr int kOpenBatch = 50;
constexpr int kOpenPauseMs = 25;
constexpr int kRetryMs = 500;

// Milliseconds on the monotonic clock, which every process of the machine shares.
qint64 MonotonicMs()
{
    QElapsedTimer now;
    now.start();
    return now.msecsSinceReference();
}

struct Tally {
    std::map<qint64, std::uint64_t> latencies;
    int dropped = 0;
};

class Client {
public:
    Client(quint16 port, Tally& tally)
        : m_port(port)
        , m_secret(kalvren::keys::NewPrivateIdentity())
        , m_id(kalvren::keys::PublicIdentity(m_secret).toString().toStdString())
        , m_socket(m_secret)
        , m_tally(tally)
    {
        QObject::connect(&m_socket, QOverload<const QList<QSslError>&>::of(&QWebSocket::sslErrors), &m_socket,
            [this](const QList<QSslError>& errors) { m_socket.ignoreSslErrors(errors); });
        // A connection lost before it had the book is tried again; one lost later is counted.
        QObject::connect(&m_socket, &QWebSocket::disconnected, &m_socket, [this] {
            if (m_hasBook)
                ++m_tally.dropped;
            else
                QTimer::singleShot(kRetryMs, &m_socket, [this] { Open(); });
        });
        QObject::connect(
            &m_socket, &QWebSocket::textMessageReceived, &m_socket, [this](const QString& text) { OnText(text); });
    }

    void Open() { m_socket.open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(m_port))); }

    bool HasBook() const { return m_hasBook; }

    void Place() { m_socket.sendTextMessage(AddOrders(1)); }

    void Flood(int frames)
    {
        if (frames <= 0 || m_socket.state() != QAbstractSocket::ConnectedState)
            return;
        if (m_floodText.isEmpty())
            m_floodText = AddOrders(kFloodOrders);
        m_socket.sendTextMessage(m_floodText);
        QTimer::singleShot(0, &m_socket, [this, frames] { Flood(frames - 1); });
    }

private:
    void OnText(const QString& text)
    {
        // Frames are scanned, not parsed: the clients' work stays small beside the server's.
        const std::string frame = text.toStdString();
        if (frame.find(R"("method": "update")") != std::string::npos) {
            CountNewOrders(frame);
        } else if (frame.find(R"("method": "client_data")") != std::string::npos) {
            Answer();
        } else if (frame.find(R"("method": "init_orders")") != std::string::npos) {
            m_hasBook = true;
        }
    }

    void CountNewOrders(const std::string& frame)
    {
        static const std::string kAmount = R"("nominal_amount":")";
        const qint64 now = MonotonicMs();
        for (auto at = frame.find(kAmount); at != std::string::npos; at = frame.find(kAmount, at)) {
            at += kAmount.size();
            const std::string amount = frame.substr(at, frame.find('"', at) - at);
            if (amount.empty() || amount.find_first_not_of("0123456789") != std::string::npos)
                continue;
            ++m_tally.latencies[now - std::stoll(amount)];
        }
    }

    // An "add_orders" request of `count` orders whose first amount is the time of placing.
    QString AddOrders(int count) const
    {
        const std::string placed = std::to_string(MonotonicMs());
        const nlohmann::json order = { { "id", "null" }, { "valid_until", 0 }, { "is_accepted", false },
            { "is_swapping", false },
            { "alpha_asset", { { "ledger", { { "name", "null" } } }, { "name", "BTC" }, { "nominal_amount", placed } } },
            { "beta_asset", { { "ledger", { { "name", "null" } } }, { "name", "ETH" }, { "nominal_amount", "x" } } },
            { "maker", { { "id", m_id }, { "network_identity", { { "type", "order_service" }, { "id", m_id } } } } } };
        return kalvren::orderservice::WriteRequest("add_orders",
            { { "client_id", m_id }, { "orders", nlohmann::json::array_t(static_cast<std::size_t>(count), order) } });
    }

    void Answer()
    {
        kalvren::peertopeer::protocol::ClientData data;
        data.set_action(kalvren::peertopeer::protocol::response_client_data_action);
        data.set_is_testnet(true);
        nlohmann::json params;
        to_json(params, kalvren::orderservice::client_data_payload::ClientDataPayload(m_id, data.SerializeAsString()));
        m_socket.sendTextMessage(kalvren::orderservice::WriteRequest("client_data", params));
    }

    quint16 m_port;
    QString m_secret;
    std::string m_id;
    QWebSocket m_socket;
    Tally& m_tally;
    bool m_hasBook = false;
    QString m_floodText;
};

} // namespace

int main(int argc, char* argv[])
{
    // Qt's plain Unix event dispatcher, as the server's: the GLib one spends most of a
    // process's time on its own bookkeeping of thousands of sockets.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication application(argc, argv);
    const kalvren::ProcessStores stores;
    if (argc != 4 && argc != 5) {
        std::cerr << "Usage: OrderBenchClients PORT CLIENTS MAKERS [FLOOD_FRAMES]" << std::endl;
        return 2;
    }
    const auto port = static_cast<quint16>(std::stoi(argv[1]));
    const int count = std::stoi(argv[2]);
    const int makers = std::stoi(argv[3]);
    const int floodFrames = argc == 5 ? std::stoi(argv[4]) : 0;

    Tally tally;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(std::make_unique<Client>(port, tally));
    QTimer opening;
    std::size_t opened = 0;
    QObject::connect(&opening, &QTimer::timeout, [&] {
        for (int i = 0; i < kOpenBatch && opened < clients.size(); ++i)
            clients[opened++]->Open();
        if (opened == clients.size())
            opening.stop();
    });
    opening.start(kOpenPauseMs);

    QTimer readiness;
    QObject::connect(&readiness, &QTimer::timeout, [&] {
        for (const auto& client : clients) {
            if (!client->HasBook())
                return;
        }
        readiness.stop();
        std::cout << "ready" << std::endl;
    });
    readiness.start(20);

    std::vector<std::unique_ptr<QTimer>> placing;
    QSocketNotifier commands(0, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        std::string line;
        if (!std::getline(std::cin, line) || line == "stop") {
            std::cout << "latencies";
            for (const auto& [ms, times] : tally.latencies)
                std::cout << " " << ms << ":" << times;
            std::cout << "\ndropped " << tally.dropped << std::endl;
            QCoreApplication::quit();
            return;
        }
        if (line != "start")
            return;
        if (floodFrames > 0 && count > makers)
            clients.back()->Flood(floodFrames);
        // Each maker at a phase of its own, so the orders spread over the second. Precise
        // timers: coarse ones of a second fire on the same 500 ms boundaries as the server's
        // tick, so every order would wait a whole tick.
        for (int i = 0; i < makers && i < count; ++i) {
            auto timer = std::make_unique<QTimer>();
            timer->setTimerType(Qt::PreciseTimer);
            Client* maker = clients[static_cast<std::size_t>(i)].get();
            QObject::connect(timer.get(), &QTimer::timeout, [maker] { maker->Place(); });
            QTimer::singleShot(static_cast<int>(QRandomGenerator::global()->bounded(kOrderIntervalMs)), timer.get(),
                [raw = timer.get()] { raw->start(kOrderIntervalMs); });
            placing.push_back(std::move(timer));
        }
    });
    return QCoreApplication::exec();
}
