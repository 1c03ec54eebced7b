#include "orderserver/OrderServiceStats.h"

#include "common/Log.h"
#include "orderserver/MetricsText.h"
#include "orderserver/OrderServiceDataBase.h"

#include <QMetaType>
#include <QTimer>

#include <httplib.h>

#include <chrono>
#include <exception>
#include <initializer_list>

namespace kalvren::orderservice {
namespace {

constexpr auto kOrderServiceStatsLog = log::OrderServiceServer;
// The record of the stored totals.
constexpr int kStatStateId = 0;

bool HasAnyWord(const QString& action, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (action.contains(QLatin1String(word), Qt::CaseSensitive))
            return true;
    }
    return false;
}

bool StoresOrder(const QString& action)
{
    return HasAnyWord(action, { "add", "load", "accepted", "swapping" });
}

bool RemovesOrder(const QString& action)
{
    return HasAnyWord(action, { "maker-finished", "maker-error", "delete" });
}

bool StoresSwap(const QString& action)
{
    return HasAnyWord(action, { "start", "load" });
}

bool EndsSwap(const QString& action)
{
    return HasAnyWord(action, { "maker-finished", "maker-error", "taker-error" });
}

} // namespace

OrderServiceStats::OrderServiceStats(bool testnet, const std::string& host, unsigned short port, QObject* parent)
    : QObject(parent), m_testnet(testnet), m_host(host), m_port(port)
{
    RegisterMetaTypes();
    connect(this, &OrderServiceStats::ClientConnectionAction, this, &OrderServiceStats::OnClientConnectionAction,
        Qt::QueuedConnection);
    connect(this, &OrderServiceStats::OrderAction, this, &OrderServiceStats::OnOrderAction, Qt::QueuedConnection);
    connect(this, &OrderServiceStats::OrdersAction, this, &OrderServiceStats::OnOrdersAction, Qt::QueuedConnection);
    connect(this, &OrderServiceStats::SwapAction, this, &OrderServiceStats::OnSwapAction, Qt::QueuedConnection);
    connect(this, &OrderServiceStats::SwapsAction, this, &OrderServiceStats::OnSwapsAction, Qt::QueuedConnection);
}

OrderServiceStats::~OrderServiceStats()
{
    OnStop();
}

void OrderServiceStats::RegisterMetaTypes()
{
    qRegisterMetaType<order::Order>("kalvren::orderservice::order::Order");
    qRegisterMetaType<order::Orders>("std::vector<kalvren::orderservice::order::Order>");
    qRegisterMetaType<order::Orders>("kalvren::orderservice::order::Orders");
}

void OrderServiceStats::OnStart()
{
    m_flushTimer = new QTimer(this);
    connect(m_flushTimer, &QTimer::timeout, this, &OrderServiceStats::Flush);
    m_flushTimer->start(kFlushIntervalMs);
    if (!InitDatabase()) {
        KLOG(kOrderServiceStatsLog, log::error) << "Failed to init database";
        return;
    }
    // Loaded before the endpoint serves them, and also when the endpoint cannot start, so
    // that the stored totals are never overwritten by fresh ones.
    if (!LoadStatState()) {
        KLOG(kOrderServiceStatsLog, log::error) << "Failed to load stat state";
    }
    if (m_host.empty() || m_port == 0) {
        KLOG(kOrderServiceStatsLog, log::info) << "No metrics endpoint: none configured";
        return;
    }
    if (!InitHttpServer()) {
        KLOG(kOrderServiceStatsLog, log::error) << "Failed to init http server";
    }
}

void OrderServiceStats::OnStop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    if (m_flushTimer)
        m_flushTimer->stop();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_totalsChanged = true;
    }
    Flush();
    DeinitHttpServer();
    DeinitDatabase();
}

void OrderServiceStats::Queue(PendingRow row, const char* what)
{
    if (m_database)
        m_pendingRows.emplace_back(std::move(row), what);
}

void OrderServiceStats::Flush()
{
    if (!m_database) {
        m_pendingRows.clear();
        return;
    }
    const auto rows = std::exchange(m_pendingRows, {});
    bool saveTotals = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        saveTotals = std::exchange(m_totalsChanged, false);
    }
    if (rows.empty() && !saveTotals)
        return;
    const bool stored = m_database->InOneTransaction([&] {
        for (const auto& [row, what] : rows) {
            if (!row(*m_database)) {
                KLOG(kOrderServiceStatsLog, log::error) << "Failed to add record to database: " << what;
            }
        }
        if (saveTotals) {
            std::lock_guard<std::mutex> lock(m_lock);
            SaveStatState();
        }
    });
    if (!stored) {
        KLOG(kOrderServiceStatsLog, log::error) << "Failed to store " << rows.size() << " statistics records";
    }
}

bool OrderServiceStats::InitDatabase()
{
    if (!m_database)
        m_database = std::make_unique<database::OrderServiceDataBase>(m_testnet);
    if (!m_database->CheckDatabaseExists() && !m_database->CreateDatabase()) {
        KLOG(kOrderServiceStatsLog, log::error) << "Failed create stats database";
        return false;
    }
    if (!m_database->OpenConnection()) {
        KLOG(kOrderServiceStatsLog, log::error) << "Failed open database connection";
        return false;
    }
    return true;
}

void OrderServiceStats::DeinitDatabase()
{
    if (!m_database)
        return;
    m_database->CloseConnection();
    m_database.reset();
}

bool OrderServiceStats::InitHttpServer()
{
    if (!m_httpServer)
        m_httpServer = std::make_unique<httplib::Server>();
    m_httpServer->Get("/metrics",
        [this](const httplib::Request& request, httplib::Response& response) {
            HttpServerGetMetricsRequest(request, response);
        });
    // Bound here rather than in the listen task, so that a port that cannot be had is reported.
    if (!m_httpServer->bind_to_port(m_host, m_port)) {
        KLOG(kOrderServiceStatsLog, log::error) << "Failed to init http server: cannot listen on " << m_host << ":" << m_port;
        m_httpServer.reset();
        return false;
    }
    httplib::Server* server = m_httpServer.get();
    m_listenTask = std::async(std::launch::async, [server] { server->listen_after_bind(); });
    return true;
}

void OrderServiceStats::DeinitHttpServer()
{
    if (!m_httpServer)
        return;
    if (m_listenTask) {
        // Only the listen task closes the bound socket (stopping a server that is not accepting
        // yet does nothing), so it must run: cancelling it before it began left the port bound.
        do
            m_httpServer->stop();
        while (m_listenTask->wait_for(std::chrono::milliseconds(1)) != std::future_status::ready);
        m_listenTask.reset();
    }
    m_httpServer->stop();
    m_httpServer.reset();
}

bool OrderServiceStats::LoadStatState()
{
    if (!m_database) {
        KLOG(kOrderServiceStatsLog, log::error) << "Failed to load stat state: database is not open";
        return false;
    }
    std::optional<StatState> stored;
    if (!m_database->GetStatState(kStatStateId, stored)) {
        KLOG(kOrderServiceStatsLog, log::error) << "Failed to load stat state: get error";
        return false;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (stored)
        m_totals = *stored;
    m_totalsLoaded = true;
    return true;
}

void OrderServiceStats::SaveStatState()
{
    if (!m_database) {
        KLOG(kOrderServiceStatsLog, log::error) << "Failed to save stat state: database is not open";
        return;
    }
    if (!m_totalsLoaded) {
        KLOG(kOrderServiceStatsLog, log::error) << "Failed to save stat state: the stored state was not loaded";
        return;
    }
    if (!m_database->AddUpdateStatState(kStatStateId, m_totals)) {
        KLOG(kOrderServiceStatsLog, log::error) << "Failed to save stat state: add update error";
    }
}

void OrderServiceStats::HttpServerGetMetricsRequest(const httplib::Request&, httplib::Response& response)
{
    // The HTTP library has no handler for exceptions of its own.
    try {
        std::lock_guard<std::mutex> lock(m_lock);
        response.set_content(RenderMetrics(m_totals, m_clients, m_openOrders, m_runningSwaps), "text/plain");
    } catch (const std::exception& error) {
        KLOG(kOrderServiceStatsLog, log::error) << "Metrics request failed: " << error.what();
        response.status = 500;
    }
}

void OrderServiceStats::OnClientConnectionAction(const QDateTime& time, const QUuid& client, const QString& action)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (action == QLatin1String("connected")) {
            m_clients.insert(client);
            ++m_totals.connections_total;
            m_totalsChanged = true;
        } else if (action == QLatin1String("disconnected")) {
            m_clients.erase(client);
        }
    }
    Queue([=](const auto& database) { return database.AddClientConnectionAction(time, client, action); },
        "client connection action");
}

void OrderServiceStats::ApplyOrderAction(const QDateTime& time, const order::Order& order, const QString& action)
{
    if (StoresOrder(action)) {
        m_openOrders[order.id] = TimedOrder { time, order };
        if (action.contains(QLatin1String("add"))) {
            ++m_totals.orders_total;
            AddOrderVolumes(m_totals.orders_volume_total, order);
            m_totalsChanged = true;
        }
    } else if (RemovesOrder(action)) {
        m_openOrders.erase(order.id);
    }
}

void OrderServiceStats::OnOrderAction(const QDateTime& time, const order::Order& order, const QString& action)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ApplyOrderAction(time, order, action);
    }
    Queue([=](const auto& database) { return database.AddOrderAction(time, order, action); }, "order action");
}

void OrderServiceStats::OnOrdersAction(const QDateTime& time, const order::Orders& orders, const QString& action)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const order::Order& order : orders)
            ApplyOrderAction(time, order, action);
    }
    Queue([=](const auto& database) { return database.AddOrdersAction(time, orders, action); }, "orders action");
}

void OrderServiceStats::ApplySwapAction(
    const QDateTime& time, const order::Order& order, const QString& action)
{
    if (StoresSwap(action)) {
        m_runningSwaps[order.id] = TimedOrder { time, order };
        if (action.contains(QLatin1String("start"))) {
            ++m_totals.swaps_total;
            ++m_totals.swaps_started;
            AddOrderVolumes(m_totals.swaps_volume_total, order);
            m_totalsChanged = true;
        }
        return;
    }
    if (EndsSwap(action)) {
        m_runningSwaps.erase(order.id);
        if (action.contains(QLatin1String("maker-finished")))
            ++m_totals.swaps_finished;
        else
            ++m_totals.swaps_error;
        m_totalsChanged = true;
        return;
    }
    if (action.contains(QLatin1String("delete")))
        m_runningSwaps.erase(order.id);
}

void OrderServiceStats::OnSwapAction(const QDateTime& time, const order::Order& order, const QString& action)
{
    if (!IsSwapping(order))
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ApplySwapAction(time, order, action);
    }
    Queue([=](const auto& database) { return database.AddSwapAction(time, order, action); }, "swap action");
}

void OrderServiceStats::OnSwapsAction(const QDateTime& time, const order::Orders& orders, const QString& action)
{
    order::Orders swapping;
    for (const order::Order& order : orders) {
        if (IsSwapping(order))
            swapping.push_back(order);
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const order::Order& order : swapping)
            ApplySwapAction(time, order, action);
    }
    Queue([=](const auto& database) { return database.AddSwapsAction(time, swapping, action); }, "swaps action");
}

} // namespace kalvren::orderservice
