#include "orderserver/WebSocketServer.h"

#include "api/ReconnectHelper.h"
#include "common/Log.h"
#include "keys/ServiceIdentity.h"
#include "orderservice/ProtocolFrame.h"
#include "orderserver/CloseCodeToString.h"
#include "orderserver/WebSocketClientConnection.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>
#include <QVariant>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdlib>
#include <optional>
#include <utility>

namespace kalvren::orderservice {
namespace {

constexpr auto kLog = log::OrderServiceServer;
// A refused socket that does not answer the close frame is cut off after this time.
constexpr int kRefusedCloseTimeoutMs = 1000;

std::optional<QByteArray> ReadFile(const QString& name)
{
    QFile file(name);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<QSslCertificate> LoadCertificate()
{
    const auto pem = ReadFile(QStringLiteral("server.cert"));
    if (!pem)
        return std::nullopt;
    return QSslCertificate(*pem, QSsl::Pem);
}

std::optional<QSslKey> LoadKey()
{
    const auto pem = ReadFile(QStringLiteral("server.key"));
    if (!pem)
        return std::nullopt;
    return QSslKey(*pem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey, QByteArray());
}

// The client's public identity; null when the Origin holds no private identity.
QUuid IdentityOf(const QWebSocket& socket)
{
    const QString origin = socket.origin();
    return keys::IsPrivateIdentity(origin) ? keys::PublicIdentity(origin) : QUuid();
}

void Refuse(QWebSocket* socket, const QString& reason)
{
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
    QTimer::singleShot(kRefusedCloseTimeoutMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

} // namespace

WebSocketServer::WebSocketServer(const config::NetworkServerConfig& config, QObject* parent)
    : INetworkService(parent), m_config(config), m_reconnectHelper(new core::api::ReconnectHelper(this))
{
    const auto certificate = LoadCertificate();
    const auto key = LoadKey();
    if (!certificate || !key) {
        KLOG(kLog, log::error) << "Failed to load certificate and key!";
        std::exit(EXIT_FAILURE);
    }

    QSslConfiguration ssl;
    ssl.setPeerVerifyMode(QSslSocket::AutoVerifyPeer);
    ssl.setLocalCertificate(*certificate);
    ssl.setPrivateKey(*key);
    ssl.setProtocol(QSsl::TlsV1_3);

    m_server = new QWebSocketServer(QStringLiteral("OrdersServer"), QWebSocketServer::SecureMode, this);
    m_server->setSslConfiguration(ssl);
    connect(m_server, &QWebSocketServer::newConnection, this, &WebSocketServer::OnWebSocketServerNewConnection);
    connect(m_server, &QWebSocketServer::closed, this, &WebSocketServer::OnWebSocketServerClosed);
    connect(m_server, &QWebSocketServer::acceptError, this, &WebSocketServer::OnWebSocketServerAcceptError);
    connect(m_server, &QWebSocketServer::peerVerifyError, this, &WebSocketServer::OnWebSocketServerPeerVerifyError);
    connect(m_server, &QWebSocketServer::serverError, this, &WebSocketServer::OnWebSocketServerError);
    connect(m_server, &QWebSocketServer::sslErrors, this, &WebSocketServer::OnWebSocketServerSslErrors);

    InitReconnectHelper();
}

WebSocketServer::~WebSocketServer()
{
    Stop();
}

void WebSocketServer::InitReconnectHelper()
{
    using core::api::ReconnectHelper;
    connect(this, &WebSocketServer::Connected, m_reconnectHelper, &ReconnectHelper::OnConnected, Qt::QueuedConnection);
    connect(
        this, &WebSocketServer::Disconnected, m_reconnectHelper, &ReconnectHelper::OnDisconnected, Qt::QueuedConnection);
    connect(m_reconnectHelper, &ReconnectHelper::Reconnect, this, &WebSocketServer::Reconnect, Qt::QueuedConnection);
    m_reconnectHelper->SetReconnectIntervalMs(kReconnectDelayMs);
    m_reconnectHelper->SetMaxReconnectTryCount(-1);
}

QString WebSocketServer::ServiceName() const
{
    return QStringLiteral("WebSocketServer");
}

QString WebSocketServer::CreateInfoMessage(const QString& text) const
{
    return QStringLiteral("%1 service: %2").arg(ServiceName(), text);
}

quint16 WebSocketServer::ListenPort() const
{
    return m_server->isListening() ? m_server->serverPort() : 0;
}

void WebSocketServer::SetPingIntervalMs(unsigned int milliseconds)
{
    m_pingIntervalMs = milliseconds;
}

void WebSocketServer::Start()
{
    KLOG(kLog, log::verbose) << "Start";
    m_reconnectHelper->SetReconnectEnabled(true);
    Connect();
    SetServiceState(ServiceState::Running);
}

void WebSocketServer::Stop()
{
    KLOG(kLog, log::verbose) << "Stop";
    m_reconnectHelper->SetReconnectEnabled(false);
    m_reconnectHelper->Reset();
    Disconnect();
    SetServiceState(ServiceState::Stopped);
}

void WebSocketServer::Restart()
{
    KLOG(kLog, log::verbose) << "Restart";
    Stop();
    Start();
}

void WebSocketServer::Connect()
{
    KLOG(kLog, log::verbose) << "Connect";
    if (m_server->listen(m_config.listen_address, m_config.listen_port)) {
        SetConnectionState(ConnectionState::Connected);
        KLOG(kLog, log::verbose) << "Listen started";
    } else {
        SetConnectionState(ConnectionState::Disconnected);
        KLOG(kLog, log::verbose) << "Listen stopped: " << m_server->errorString();
    }
}

void WebSocketServer::Disconnect()
{
    KLOG(kLog, log::verbose) << "Disconnect";
    // Every dropped connection is announced, so that the owner forgets its clients.
    const QList<WebSocketClientConnection*> dropped = std::exchange(m_connections, {});
    for (WebSocketClientConnection* connection : dropped) {
        connection->OnStop();
        KLOG(kLog, log::verbose) << "Client close connection:" << connection->Describe();
        emit ClientDisconnected(connection->Identity());
        connection->deleteLater();
    }
    m_connectionsByNumber.clear();
    m_connectionsPerIdentity.clear();
    // The socket server announces its closing through the event queue; the state follows the
    // listening socket at once, so a Connect right after is not undone by that late notice.
    m_server->close();
    SetConnectionState(ConnectionState::Disconnected);
}

void WebSocketServer::Reconnect()
{
    KLOG(kLog, log::verbose) << "Reconnect";
    Disconnect();
    Connect();
}

void WebSocketServer::SendTextMessage(const QUuid& client, const std::string& text)
{
    const QString shared = QString::fromStdString(text);
    for (WebSocketClientConnection* connection : m_connections) {
        if (connection->Identity() == client)
            connection->SendTextMessage(shared);
    }
    KLOG(kLog, log::verbose) << "Sent to: " << client.toString() << " " << text;
}

void WebSocketServer::SendTextMessageOn(quint64 connection, const std::string& text)
{
    if (WebSocketClientConnection* found = m_connectionsByNumber.value(connection))
        found->SendTextMessage(QString::fromStdString(text));
    KLOG(kLog, log::verbose) << "Sent on: " << connection << " " << text;
}

void WebSocketServer::SendBinaryMessage(const QUuid& client, const std::vector<std::uint8_t>& bytes)
{
    for (WebSocketClientConnection* connection : m_connections) {
        if (connection->Identity() == client)
            connection->SendBinaryMessage(bytes);
    }
    KLOG(kLog, log::verbose) << "Sent to: " << client.toString() << " " << std::string(bytes.begin(), bytes.end());
}

// Every connection gets the one shared text: it is serialised once, however many there are.
void WebSocketServer::SendTextNotificationToAll(const QString& text)
{
    for (WebSocketClientConnection* connection : m_connections)
        connection->SendTextMessage(text);
    KLOG(kLog, log::verbose) << "Notification to all: " << text;
}

void WebSocketServer::SendTextNotificationToAllWithExcept(const QString& text, const QList<QUuid>& except)
{
    for (WebSocketClientConnection* connection : m_connections) {
        if (!except.contains(connection->Identity()))
            connection->SendTextMessage(text);
    }
    KLOG(kLog, log::verbose) << "Notification to all with except: " << text;
}

void WebSocketServer::OnDisconnectClient(const QUuid& client)
{
    for (WebSocketClientConnection* connection : m_connections) {
        if (connection->Identity() == client) {
            connection->Close();
            return;
        }
    }
}

void WebSocketServer::OnWebSocketServerClosed()
{
    if (!m_server->isListening())
        SetConnectionState(ConnectionState::Disconnected);
    KLOG(kLog, log::warning) << "Server closed";
}

void WebSocketServer::OnWebSocketServerAcceptError(QAbstractSocket::SocketError error)
{
    KLOG(kLog, log::error) << "Socket server accept error = " << QVariant::fromValue(error).toString();
}

void WebSocketServer::OnWebSocketServerPeerVerifyError(const QSslError& error)
{
    KLOG(kLog, log::error) << "Socket server peer verify error - " << error.errorString();
}

void WebSocketServer::OnWebSocketServerError(QWebSocketProtocol::CloseCode code)
{
    KLOG(kLog, log::error) << "Socket server error - " << CloseCodeToString(code);
}

void WebSocketServer::OnWebSocketServerSslErrors(const QList<QSslError>& errors)
{
    QString text;
    for (const QSslError& error : errors)
        text += error.errorString() + QStringLiteral(", ");
    KLOG(kLog, log::error) << "Socket server ssl error: " << text;
}

void WebSocketServer::OnWebSocketServerNewConnection()
{
    QWebSocket* socket = m_server->nextPendingConnection();
    if (!socket)
        return;
    KLOG(kLog, log::verbose) << "Client open connection: " << socket->peerAddress().toString();

    // Set before any frame is read, so an oversized frame or message closes the connection.
    socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);

    const QUuid identity = IdentityOf(*socket);
    if (identity.isNull()) {
        // The Origin may be somebody's mistyped secret: only its length goes to the log.
        KLOG(kLog, log::warning) << "Client refused: origin is not a private identity (" << socket->origin().size()
                                 << " characters)";
        Refuse(socket, QStringLiteral("origin is not a private identity"));
        return;
    }

    if (const auto refusal = LimitRefusal(identity)) {
        KLOG(kLog, log::warning) << "Client refused: " << *refusal << ": " << identity.toString();
        Refuse(socket, *refusal);
        return;
    }

    auto* connection = new WebSocketClientConnection(socket, identity, ++m_lastConnectionNumber, m_pingIntervalMs,
        kMaxPingFailedCount, m_config.limits.frames_per_second, this);
    connect(connection, &WebSocketClientConnection::RemoveConnection, this,
        &WebSocketServer::OnWebClientConnectionRemoveConnection);
    m_connections.append(connection);
    m_connectionsByNumber.insert(connection->Number(), connection);
    ++m_connectionsPerIdentity[identity];
    emit NewClient(identity);
}

std::optional<QString> WebSocketServer::LimitRefusal(const QUuid& identity) const
{
    const config::ServerLimits& limits = m_config.limits;
    if (static_cast<std::size_t>(m_connections.size()) >= limits.connections)
        return QStringLiteral("the server holds its %1 connections").arg(limits.connections);
    if (m_connectionsPerIdentity.value(identity) >= limits.connections_per_identity)
        return QStringLiteral("at most %1 connections per client").arg(limits.connections_per_identity);
    return std::nullopt;
}

void WebSocketServer::ForgetIdentityConnection(const QUuid& identity)
{
    const auto count = m_connectionsPerIdentity.find(identity);
    if (count != m_connectionsPerIdentity.end() && --count.value() == 0)
        m_connectionsPerIdentity.erase(count);
}

void WebSocketServer::OnWebClientConnectionRemoveConnection()
{
    auto* connection = qobject_cast<WebSocketClientConnection*>(sender());
    if (!connection)
        return;
    KLOG(kLog, log::verbose) << "Client close connection:" << connection->Describe();
    emit ClientDisconnected(connection->Identity());
    m_connectionsByNumber.remove(connection->Number());
    ForgetIdentityConnection(connection->Identity());
    if (m_connections.removeOne(connection))
        connection->deleteLater();
}

} // namespace kalvren::orderservice
