#pragma once

#include "orderservice/Order.h"
#include "orderserver/StatState.h"
#include "orderserver/TimedOrder.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QTimer;

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace kalvren::orderservice {

namespace database {
class OrderServiceDataBase;
}

// The order-book server's statistics: counts the reported connections, orders and swaps,
// keeps the open orders and running swaps, logs every report as a row of the statistics
// database, keeps the totals stored there, and serves everything as plain text on
// "http://<host>:<port>/metrics".
//
// It lives on a thread of its own: create it without a parent, move it to a thread that runs
// an event loop, run OnStart there (queued), and delete it there (deleteLater) before the
// thread ends. Reporters on
// any thread emit its five signals on it; queued connections bring them to its thread. The
// rows and totals of the reports are stored together every kFlushIntervalMs, in one
// transaction; to stop, run OnStop on its thread (queued, so it follows every report emitted
// before it) before ending the thread: it stores everything reported.
class OrderServiceStats : public QObject {
    Q_OBJECT

public:
    static constexpr int kFlushIntervalMs = 500;

    OrderServiceStats(bool testnet, const std::string& host, unsigned short port, QObject* parent = nullptr);
    // Stores the totals, shuts the endpoint down and closes the database (OnStop).
    ~OrderServiceStats() override;

    // The order and order-list types of the signals, for queued connections.
    static void RegisterMetaTypes();

signals:
    // "connected" or "disconnected".
    void ClientConnectionAction(const QDateTime& time, const QUuid& client, const QString& action);
    void OrderAction(const QDateTime& time, const kalvren::orderservice::order::Order& order, const QString& action);
    void OrdersAction(const QDateTime& time, const kalvren::orderservice::order::Orders& orders, const QString& action);
    void SwapAction(const QDateTime& time, const kalvren::orderservice::order::Order& order, const QString& action);
    void SwapsAction(const QDateTime& time, const kalvren::orderservice::order::Orders& orders, const QString& action);

public slots:
    // Opens (or creates) the database, loads the stored totals and starts the endpoint. A
    // failure of a step is logged; the totals are stored again only once they were loaded.
    void OnStart();
    // Stores what is still to be stored, shuts the endpoint down and closes the database.
    void OnStop();
    // Stores the rows of the reports handled so far and the changed totals, in one transaction.
    void Flush();
    void OnClientConnectionAction(const QDateTime& time, const QUuid& client, const QString& action);
    void OnOrderAction(const QDateTime& time, const kalvren::orderservice::order::Order& order, const QString& action);
    void OnOrdersAction(
        const QDateTime& time, const kalvren::orderservice::order::Orders& orders, const QString& action);
    void OnSwapAction(const QDateTime& time, const kalvren::orderservice::order::Order& order, const QString& action);
    void OnSwapsAction(const QDateTime& time, const kalvren::orderservice::order::Orders& orders, const QString& action);

private:
    // A row of the log, written at the next Flush.
    using PendingRow = std::function<bool(const database::OrderServiceDataBase&)>;
    void Queue(PendingRow row, const char* what);

    bool InitDatabase();
    bool InitHttpServer();
    bool LoadStatState();
    // Call with the lock held.
    void SaveStatState();
    void DeinitHttpServer();
    void DeinitDatabase();
    void HttpServerGetMetricsRequest(const httplib::Request& request, httplib::Response& response);

    // The memory half of an order or swap report, with the lock held.
    void ApplyOrderAction(const QDateTime& time, const order::Order& order, const QString& action);
    void ApplySwapAction(const QDateTime& time, const order::Order& order, const QString& action);

    bool m_testnet;
    std::string m_host;
    unsigned short m_port;
    std::unique_ptr<database::OrderServiceDataBase> m_database;
    std::unique_ptr<httplib::Server> m_httpServer;
    // The endpoint's accepting loop, on a system thread of its own that destroying the future
    // joins (the server needs no Qt thread).
    std::optional<std::future<void>> m_listenTask;
    bool m_stopped = false;
    QTimer* m_flushTimer = nullptr;
    std::vector<std::pair<PendingRow, const char*>> m_pendingRows;

    // Guards everything below: the endpoint reads it from the HTTP library's threads.
    std::mutex m_lock;
    StatState m_totals;
    // Until the stored totals are read, storing would overwrite them.
    bool m_totalsLoaded = false;
    // The totals changed since they were last stored.
    bool m_totalsChanged = false;
    std::set<QUuid> m_clients;
    TimedOrders m_openOrders;
    TimedOrders m_runningSwaps;
};

} // namespace kalvren::orderservice
