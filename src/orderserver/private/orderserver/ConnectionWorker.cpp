#include "orderserver/ConnectionWorker.h"

#include "common/Log.h"
#include "keys/ServiceIdentity.h"
#include "orderservice/ProtocolFrame.h"
#include "orderserver/CloseCodeToString.h"
#include "orderserver/WebSocketClientConnection.h"

#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <utility>

namespace kalvren::orderservice {
namespace {

constexpr auto kLog = log::OrderServiceServer;
// A socket that has not finished its TLS handshake by then is cut off, as the WebSocket
// handshake is by the upgrader.
constexpr int kTlsHandshakeTimeoutMs = 10000;
// A refused socket that does not answer the close frame is cut off after this time.
constexpr int kRefusedCloseTimeoutMs = 1000;

// The client's public identity; null when the Origin holds no private identity.
QUuid IdentityOf(const QWebSocket& socket)
{
    const QString origin = socket.origin();
    return keys::IsPrivateIdentity(origin) ? keys::PublicIdentity(origin) : QUuid();
}

void CloseRefused(QWebSocket* socket, const QString& reason)
{
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
    QTimer::singleShot(kRefusedCloseTimeoutMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

QString ErrorsText(const QList<QSslError>& errors)
{
    QString text;
    for (const QSslError& error : errors)
        text += error.errorString() + QStringLiteral(", ");
    return text;
}

} // namespace

ConnectionWorker::ConnectionWorker(std::atomic<quint64>& numbers, QObject* parent)
    : QObject(parent)
    , m_numbers(numbers)
    , m_upgrader(new QWebSocketServer(QStringLiteral("OrdersServer"), QWebSocketServer::SecureMode, this))
{
    connect(m_upgrader, &QWebSocketServer::newConnection, this, &ConnectionWorker::OnHandshakeDone);
    connect(m_upgrader, &QWebSocketServer::serverError, this, [](QWebSocketProtocol::CloseCode code) {
        KLOG(kLog, log::error) << "Socket server error - " << CloseCodeToString(code);
    });
}

ConnectionWorker::~ConnectionWorker()
{
    CloseAll();
}

void ConnectionWorker::Accept(qintptr descriptor, const ConnectionSettings& settings)
{
    m_settings = settings;
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        KLOG(kLog, log::error) << "Socket server accept error = " << socket->errorString();
        delete socket;
        return;
    }
    socket->setSslConfiguration(settings.ssl);
    connect(socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), socket,
        [](const QList<QSslError>& errors) { KLOG(kLog, log::error) << "Socket server ssl error: " << ErrorsText(errors); });
    connect(socket, &QSslSocket::peerVerifyError, socket,
        [](const QSslError& error) { KLOG(kLog, log::error) << "Socket server peer verify error - " << error.errorString(); });
    // The upgrader owns the socket from its TLS handshake on, and deletes it when it ends
    // before its WebSocket handshake.
    connect(socket, &QSslSocket::encrypted, this, [this, socket] {
        socket->disconnect(this);
        m_upgrader->handleConnection(socket);
    });
    connect(socket, &QAbstractSocket::disconnected, this, [socket] { socket->deleteLater(); });
    QTimer::singleShot(kTlsHandshakeTimeoutMs, socket, [socket] {
        if (!socket->isEncrypted())
            socket->abort();
    });
    socket->startServerEncryption();
}

void ConnectionWorker::OnHandshakeDone()
{
    QWebSocket* socket = m_upgrader->nextPendingConnection();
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
        socket->setParent(this);
        CloseRefused(socket, QStringLiteral("origin is not a private identity"));
        return;
    }

    const quint64 number = ++m_numbers;
    auto* connection = new WebSocketClientConnection(socket, identity, number, m_settings.pingIntervalMs,
        m_settings.maxPingFailedCount, m_settings.framesPerSecond, this);
    connect(connection, &WebSocketClientConnection::TextMessage, this,
        [this, number](const QString& text) { emit TextFrame(number, text); });
    connect(connection, &WebSocketClientConnection::BinaryMessage, this,
        [this, number](const QByteArray& bytes) { emit BinaryFrame(number, bytes); });
    connect(connection, &WebSocketClientConnection::RemoveConnection, this, [this, number] {
        Forget(number);
        emit Ended(number);
    });
    m_connections.insert(number, connection);
    emit Candidate(number, identity, connection->Describe());
}

void ConnectionWorker::Admit(quint64 number)
{
    // Gone already, or closed by CloseAll while its admission was on the way: the server
    // still lists it.
    WebSocketClientConnection* connection = m_connections.value(number);
    if (!connection) {
        emit Ended(number);
        return;
    }
    m_admitted.insert(number, connection);
}

void ConnectionWorker::Refuse(quint64 number, const QString& reason)
{
    WebSocketClientConnection* connection = m_connections.value(number);
    if (!connection)
        return;
    Forget(number);
    CloseRefused(connection->Release(this), reason);
}

void ConnectionWorker::Close(quint64 number)
{
    if (WebSocketClientConnection* connection = m_connections.value(number)) {
        Forget(number);
        connection->OnStop();
    }
}

void ConnectionWorker::CloseAll()
{
    const auto connections = std::exchange(m_connections, {});
    m_admitted.clear();
    for (WebSocketClientConnection* connection : connections) {
        connection->OnStop();
        connection->deleteLater();
    }
}

void ConnectionWorker::Forget(quint64 number)
{
    m_admitted.remove(number);
    if (WebSocketClientConnection* connection = m_connections.take(number))
        connection->deleteLater();
}

void ConnectionWorker::SendText(quint64 number, const QString& text)
{
    if (WebSocketClientConnection* connection = m_admitted.value(number))
        connection->SendTextMessage(text);
}

void ConnectionWorker::SendBinary(quint64 number, const QByteArray& bytes)
{
    if (WebSocketClientConnection* connection = m_admitted.value(number))
        connection->SendBinaryMessage(bytes);
}

void ConnectionWorker::SendTextToAll(const QString& text, const QList<QUuid>& except)
{
    for (WebSocketClientConnection* connection : qAsConst(m_admitted)) {
        if (!except.contains(connection->Identity()))
            connection->SendTextMessage(text);
    }
}

} // namespace kalvren::orderservice
