/*
 * Carries a client from an accepted descriptor to its removal. Accept wraps the descriptor in a
 * TlsWebSocket; once that has opened, OnHandshakeDone puts it into a numbered
 * WebSocketClientConnection and emits Candidate. From then on the server and the worker speak of
 * the connection by its number. m_connections holds the announced connections, m_admitted those
 * among them that Admit let in and that the send methods reach. Forget takes a number out of both
 * maps and leaves the deletion to the event loop.
 */
#include "orderserver/ConnectionWorker.h"

#include "common/Log.h"
#include "keys/ServiceIdentity.h"
#include "orderservice/ProtocolFrame.h"
#include "orderserver/TlsWebSocket.h"
#include "orderserver/WebSocketClientConnection.h"

#include <utility>

namespace kalvren::orderservice {
namespace {

constexpr auto kConnectionWorkerLog = log::OrderServiceServer;

// The client's public identity; null when the Origin holds no private identity.
QUuid IdentityOf(const TlsWebSocket& socket)
{
    const QString& origin = socket.Origin();
    return keys::IsPrivateIdentity(origin) ? keys::PublicIdentity(origin) : QUuid();
}

// A refused socket that does not answer the close frame is cut off by the socket itself.
void CloseRefused(TlsWebSocket* socket, const QString& reason)
{
    // Connected before Close, so that a Disconnected emitted from within Close still deletes the
    // socket.
    QObject::connect(socket, &TlsWebSocket::Disconnected, socket, &QObject::deleteLater);
    socket->Close(websocket::kClosePolicyViolated, reason);
}

} // namespace

ConnectionWorker::ConnectionWorker(
    std::atomic<quint64>& numbers, std::atomic<std::size_t>& openSockets, FrameQueue& queue, QObject* parent)
    : QObject(parent), m_numbers(numbers), m_openSockets(openSockets), m_queue(queue)
{
}

ConnectionWorker::~ConnectionWorker()
{
    // Runs while the maps still exist; the QObject base deletes remaining children only after
    // these members are gone.
    CloseAll();
}

void ConnectionWorker::Accept(int descriptor, const ConnectionSettings& settings)
{
    // Read again in OnHandshakeDone: a socket still in its handshakes when a later Accept brings
    // new settings gets the new rates and ping values.
    m_settings = settings;
    // The socket ends itself when its handshakes fail or take too long.
    auto* socket
        = new TlsWebSocket(descriptor, m_openSockets, settings.tls, static_cast<qint64>(kMaxFrameBytes), this);
    connect(socket, &TlsWebSocket::Opened, this, [this, socket] { OnHandshakeDone(socket); });
    connect(socket, &TlsWebSocket::Disconnected, socket, &QObject::deleteLater);
}

void ConnectionWorker::OnHandshakeDone(TlsWebSocket* socket)
{
    // Undoes both connections made in Accept. The socket must no longer delete itself on
    // Disconnected, as it goes to a WebSocketClientConnection below or to CloseRefused, which
    // connects that deletion again.
    socket->disconnect(this);
    socket->disconnect(socket);
    KLOG(kConnectionWorkerLog, log::verbose) << "Client open connection: " << socket->PeerAddress().toString();

    const QUuid identity = IdentityOf(*socket);
    if (identity.isNull()) {
        // The Origin may be somebody's mistyped secret: only its length goes to the log.
        KLOG(kConnectionWorkerLog, log::warning) << "Client refused: origin is not a private identity (" << socket->Origin().size()
                                 << " characters)";
        CloseRefused(socket, QStringLiteral("origin is not a private identity"));
        return;
    }

    // An atomic increment, so two workers cannot draw the same number; a socket refused above uses
    // none up.
    const quint64 number = ++m_numbers;
    const FrameLimits limits { m_settings.framesPerSecond, m_settings.bytesPerSecond, &m_queue };
    auto* connection = new WebSocketClientConnection(
        socket, identity, number, m_settings.pingIntervalMs, m_settings.maxPingFailedCount, limits, this);
    connect(connection, &WebSocketClientConnection::TextMessage, this,
        [this, number](const QByteArray& text) { emit TextFrame(number, text); });
    connect(connection, &WebSocketClientConnection::BinaryMessage, this,
        [this, number](const QByteArray& bytes) { emit BinaryFrame(number, bytes); });
    // Forget only schedules the deletion, so the connection that is emitting this signal stays
    // valid until control returns to the event loop.
    connect(connection, &WebSocketClientConnection::RemoveConnection, this, [this, number](const QString& reason) {
        Forget(number);
        emit Ended(number, reason);
    });
    // Stored before Candidate is emitted, so that the Admit or Refuse answering it finds the
    // connection.
    m_connections.insert(number, connection);
    emit Candidate(number, identity, connection->Describe());
}

void ConnectionWorker::Admit(quint64 number)
{
    // Gone already, or closed by CloseAll while its admission was on the way: the server
    // still lists it.
    WebSocketClientConnection* connection = m_connections.value(number);
    if (!connection) {
        emit Ended(number, {});
        return;
    }
    m_admitted.insert(number, connection);
}

void ConnectionWorker::Refuse(quint64 number, const QString& reason)
{
    WebSocketClientConnection* connection = m_connections.value(number);
    if (!connection)
        return;
    // The pointer outlives Forget, whose deletion is deferred, so Release can still take the
    // socket out of the connection.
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
    // The member is emptied first: a Forget that runs during OnStop finds nothing and cannot
    // change the hash this loop walks.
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

void ConnectionWorker::SendFrame(quint64 number, const QByteArray& frame)
{
    // A number that is unknown, gone or still waiting for admission is not in m_admitted, and its
    // frame is dropped silently.
    if (WebSocketClientConnection* connection = m_admitted.value(number))
        connection->SendFrame(frame);
}

void ConnectionWorker::SendFrameToAll(const QByteArray& frame, const QList<QUuid>& except)
{
    for (WebSocketClientConnection* connection : qAsConst(m_admitted)) {
        if (!except.contains(connection->Identity()))
            connection->SendFrame(frame);
    }
}

} // namespace kalvren::orderservice
