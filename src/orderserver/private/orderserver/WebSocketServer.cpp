#include "orderserver/WebSocketServer.h"

#include "api/ReconnectHelper.h"
#include "common/Log.h"
#include "orderserver/Acceptor.h"
#include "orderserver/ConnectionWorker.h"
#include "orderserver/DescriptorBudget.h"
#include "orderserver/EventLoopThread.h"
#include "orderserver/FrameQueue.h"
#include "orderserver/RunLog.h"
#include "orderserver/TlsServerContext.h"
#include "orderserver/WebSocketFrames.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace kalvren::orderservice {
namespace {

constexpr auto kWebSocketServerLog = log::OrderServiceServer;
// Workers beyond the cores only take turns; a few already keep framing and encryption off the
// book's thread.
constexpr int kMaxWorkers = 4;
// A pause that ends a run of refusals or closes of one kind in the log. A client that retries
// in a loop within it keeps its run going, told once a minute.
constexpr int kRunPauseMs = 5000;

std::optional<QByteArray> ReadFile(const QString& name)
{
    QFile file(name);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// The certificate "server.cert" and key "server.key" of the working directory; why not.
std::variant<std::shared_ptr<const TlsServerContext>, QString> LoadTls()
{
    const auto certificate = ReadFile(QStringLiteral("server.cert"));
    const auto key = ReadFile(QStringLiteral("server.key"));
    if (!certificate || !key)
        return QStringLiteral("server.cert or server.key is missing");
    return TlsServerContext::FromPem(*certificate, *key);
}

// A frame is handed to the server's receivers on this call stack; whatever they throw ends
// here, so one bad frame never reaches Qt's event loop.
template <typename Deliver> void DeliverSafely(Deliver&& deliver)
{
    try {
        deliver();
    } catch (const std::exception& error) {
        KLOG(kWebSocketServerLog, log::error) << "Frame dropped: " << error.what();
    } catch (...) {
        KLOG(kWebSocketServerLog, log::error) << "Frame dropped: unknown error";
    }
}

// Runs `call` on the worker's thread, after everything handed to it before.
template <typename Call> void Post(ConnectionWorker* worker, Call&& call)
{
    QMetaObject::invokeMethod(worker, std::forward<Call>(call), Qt::QueuedConnection);
}

} // namespace

WebSocketServer::WebSocketServer(const config::NetworkServerConfig& config, QObject* parent)
    : INetworkService(parent)
    , m_config(config)
    , m_frameQueue(std::make_unique<FrameQueue>(config.limits.queued_bytes))
    , m_runs(new RunLog(kRunPauseMs, RunLog::kReportMs, this))
{
    auto tls = LoadTls();
    if (const auto* error = std::get_if<QString>(&tls)) {
        KLOG(kWebSocketServerLog, log::error) << "Failed to load certificate and key! " << *error;
        std::exit(EXIT_FAILURE);
    }
    m_tls = std::get<std::shared_ptr<const TlsServerContext>>(std::move(tls));

    m_acceptor = new Acceptor(m_openSockets, SocketsFor(config.limits.connections),
        [this](int descriptor) { Distribute(descriptor); }, *m_runs, this);

    StartWorkers();
    InitReconnectHelper();
}

WebSocketServer::~WebSocketServer()
{
    Stop();
    StopWorkers();
}

void WebSocketServer::StartWorkers()
{
    const int count = std::clamp(QThread::idealThreadCount(), 1, kMaxWorkers);
    for (int i = 0; i < count; ++i) {
        auto thread = std::make_unique<EventLoopThread>();
        auto* worker = new ConnectionWorker(m_lastConnectionNumber, m_openSockets, *m_frameQueue);
        worker->moveToThread(thread->Thread());
        connect(worker, &ConnectionWorker::Candidate, this, &WebSocketServer::OnCandidate);
        connect(worker, &ConnectionWorker::TextFrame, this, &WebSocketServer::OnTextFrame);
        connect(worker, &ConnectionWorker::BinaryFrame, this, &WebSocketServer::OnBinaryFrame);
        connect(worker, &ConnectionWorker::Ended, this, &WebSocketServer::OnEnded);
        m_workers.emplace_back(std::move(thread), worker);
    }
}

void WebSocketServer::StopWorkers()
{
    // A worker closes its connections when it is deleted, on its own thread as it finishes.
    for (const auto& [thread, worker] : m_workers) {
        worker->disconnect(this);
        worker->deleteLater();
    }
    for (const auto& [thread, worker] : m_workers)
        thread->Stop();
    m_workers.clear();
}

void WebSocketServer::InitReconnectHelper()
{
    using core::api::ReconnectHelper;
    connect(this, &WebSocketServer::Connected, Reconnection(), &ReconnectHelper::OnConnected, Qt::QueuedConnection);
    connect(
        this, &WebSocketServer::Disconnected, Reconnection(), &ReconnectHelper::OnDisconnected, Qt::QueuedConnection);
    connect(Reconnection(), &ReconnectHelper::Reconnect, this, &WebSocketServer::Reconnect, Qt::QueuedConnection);
    Reconnection()->SetReconnectIntervalMs(kReconnectDelayMs);
    Reconnection()->SetMaxReconnectTryCount(-1);
}

QString WebSocketServer::ServiceName() const
{
    return QStringLiteral("WebSocketServer");
}

log::Instance WebSocketServer::LogInstance() const
{
    return kWebSocketServerLog;
}

quint16 WebSocketServer::ListenPort() const
{
    return m_acceptor->Port();
}

void WebSocketServer::SetPingIntervalMs(unsigned int milliseconds)
{
    m_pingIntervalMs = milliseconds;
}

void WebSocketServer::Connect()
{
    KLOG(kWebSocketServerLog, log::verbose) << "Connect";
    const auto error = m_acceptor->Listen(m_config.listen_address, m_config.listen_port);
    if (!error) {
        SetConnectionState(ConnectionState::Connected);
        KLOG(kWebSocketServerLog, log::verbose) << "Listen started";
    } else {
        SetConnectionState(ConnectionState::Disconnected);
        KLOG(kWebSocketServerLog, log::verbose) << "Listen stopped: " << *error;
    }
}

void WebSocketServer::Disconnect()
{
    KLOG(kWebSocketServerLog, log::verbose) << "Disconnect";
    // Every dropped connection is announced, so that the owner forgets its clients.
    const std::map<quint64, Listed> dropped = std::exchange(m_connections, {});
    m_numbersByIdentity.clear();
    for (const auto& [number, listed] : dropped) {
        KLOG(kWebSocketServerLog, log::verbose) << "Client close connection:" << listed.description;
        emit ClientDisconnected(listed.identity);
    }
    for (const auto& [thread, worker] : m_workers)
        Post(worker, [worker = worker] { worker->CloseAll(); });
    m_acceptor->Close();
    SetConnectionState(ConnectionState::Disconnected);
}

void WebSocketServer::Reconnect()
{
    KLOG(kWebSocketServerLog, log::verbose) << "Reconnect";
    Disconnect();
    Connect();
}

void WebSocketServer::SendFrameOn(quint64 connection, const QByteArray& frame)
{
    ConnectionWorker* worker = m_connections.at(connection).worker;
    Post(worker, [worker, connection, frame] { worker->SendFrame(connection, frame); });
}

void WebSocketServer::SendTextMessage(const QUuid& client, const std::string& text)
{
    const QByteArray frame = websocket::EncodeFrame(websocket::Opcode::Text, QByteArray::fromStdString(text));
    for (const quint64 number : m_numbersByIdentity.value(client))
        SendFrameOn(number, frame);
    KLOG(kWebSocketServerLog, log::verbose) << "Sent to: " << client.toString() << " " << text;
}

void WebSocketServer::SendTextMessageOn(quint64 connection, const std::string& text)
{
    if (m_connections.count(connection) != 0)
        SendFrameOn(connection, websocket::EncodeFrame(websocket::Opcode::Text, QByteArray::fromStdString(text)));
    KLOG(kWebSocketServerLog, log::verbose) << "Sent on: " << connection << " " << text;
}

void WebSocketServer::SendBinaryMessage(const QUuid& client, const std::vector<std::uint8_t>& bytes)
{
    const QByteArray frame = websocket::EncodeFrame(websocket::Opcode::Binary,
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
    for (const quint64 number : m_numbersByIdentity.value(client))
        SendFrameOn(number, frame);
    KLOG(kWebSocketServerLog, log::verbose) << "Sent to: " << client.toString() << " " << std::string(bytes.begin(), bytes.end());
}

// Every connection gets the one shared text: it is serialised once, however many there are.
void WebSocketServer::SendTextNotificationToAll(const QString& text)
{
    SendTextNotificationToAllWithExcept(text, {});
}

void WebSocketServer::SendTextNotificationToAllWithExcept(const QString& text, const QList<QUuid>& except)
{
    const QByteArray frame = websocket::EncodeFrame(websocket::Opcode::Text, text.toUtf8());
    for (const auto& [thread, worker] : m_workers)
        Post(worker, [worker = worker, frame, except] { worker->SendFrameToAll(frame, except); });
    KLOG(kWebSocketServerLog, log::verbose) << "Notification to all: " << text;
}

void WebSocketServer::OnDisconnectClient(const QUuid& client)
{
    const QList<quint64> numbers = m_numbersByIdentity.value(client);
    if (numbers.isEmpty())
        return;
    const auto listed = m_connections.find(numbers.first());
    ConnectionWorker* worker = listed->second.worker;
    Post(worker, [worker, number = listed->first] { worker->Close(number); });
    Unlist(listed);
}

void WebSocketServer::Distribute(int descriptor)
{
    ConnectionWorker* worker = m_workers[m_nextWorker].second;
    m_nextWorker = (m_nextWorker + 1) % m_workers.size();
    const ConnectionSettings settings { m_tls, m_pingIntervalMs, kMaxPingFailedCount,
        m_config.limits.frames_per_second, m_config.limits.bytes_per_second };
    Post(worker, [worker, descriptor, settings] { worker->Accept(descriptor, settings); });
}

void WebSocketServer::OnCandidate(quint64 number, const QUuid& identity, const QString& description)
{
    auto* worker = qobject_cast<ConnectionWorker*>(sender());
    if (!worker)
        return;
    if (const auto refusal = LimitRefusal(identity)) {
        m_runs->Note(refusal->kind, QStringLiteral("Client refused: %1: %2").arg(refusal->reason, identity.toString()));
        Post(worker, [worker, number, reason = refusal->reason] { worker->Refuse(number, reason); });
        return;
    }
    m_connections.emplace(number, Listed { identity, worker, description });
    m_numbersByIdentity[identity].append(number);
    // Admitted before anything is sent to it: the worker runs the calls in order.
    Post(worker, [worker, number] { worker->Admit(number); });
    emit NewClient(identity);
}

std::optional<WebSocketServer::Refusal> WebSocketServer::LimitRefusal(const QUuid& identity) const
{
    const config::ServerLimits& limits = m_config.limits;
    if (m_connections.size() >= limits.connections) {
        return Refusal { QString::fromLatin1(Acceptor::kRefusedAtCapacity),
            QStringLiteral("the server holds its %1 connections").arg(limits.connections) };
    }
    if (static_cast<std::size_t>(m_numbersByIdentity.value(identity).size()) >= limits.connections_per_identity) {
        const QString reason = QStringLiteral("at most %1 connections per client").arg(limits.connections_per_identity);
        return Refusal { QStringLiteral("Connections refused: ") + reason, reason };
    }
    return std::nullopt;
}

void WebSocketServer::OnTextFrame(quint64 number, const QByteArray& text)
{
    const auto listed = m_connections.find(number);
    if (listed != m_connections.end())
        DeliverSafely([&] { emit NewTextMessage(listed->second.identity, number, text); });
    m_frameQueue->Release(number, static_cast<std::size_t>(text.size()));
}

void WebSocketServer::OnBinaryFrame(quint64 number, const QByteArray& bytes)
{
    const auto listed = m_connections.find(number);
    if (listed != m_connections.end())
        DeliverSafely([&] { emit NewBinaryMessage(listed->second.identity, number, bytes); });
    m_frameQueue->Release(number, static_cast<std::size_t>(bytes.size()));
}

void WebSocketServer::OnEnded(quint64 number, const QString& reason)
{
    const auto listed = m_connections.find(number);
    if (listed == m_connections.end())
        return;
    if (!reason.isEmpty()) {
        m_runs->Note(QStringLiteral("Connections closed: ") + reason,
            QStringLiteral("Closed %1: %2").arg(listed->second.description, reason));
    }
    Unlist(listed);
}

void WebSocketServer::Unlist(std::map<quint64, Listed>::iterator listed)
{
    const Listed ended = listed->second;
    const quint64 number = listed->first;
    m_connections.erase(listed);
    const auto numbers = m_numbersByIdentity.find(ended.identity);
    if (numbers != m_numbersByIdentity.end()) {
        numbers->removeOne(number);
        if (numbers->isEmpty())
            m_numbersByIdentity.erase(numbers);
    }
    KLOG(kWebSocketServerLog, log::verbose) << "Client close connection:" << ended.description;
    emit ClientDisconnected(ended.identity);
}

} // namespace kalvren::orderservice
