#include "orderserver/WebSocketClientConnection.h"

#include "api/PingHelper.h"
#include "common/Log.h"
#include "orderserver/WebSocketServer.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QWebSocket>

#include <exception>

namespace kalvren::orderservice {
namespace {

constexpr auto kLog = log::OrderServiceServer;

// A frame is handed to the server's receivers on this call stack; whatever they throw ends
// here, so one bad frame never reaches Qt's event loop.
template <typename Deliver> void DeliverSafely(Deliver&& deliver)
{
    try {
        deliver();
    } catch (const std::exception& error) {
        KLOG(kLog, log::error) << "Frame dropped: " << error.what();
    } catch (...) {
        KLOG(kLog, log::error) << "Frame dropped: unknown error";
    }
}

// A ping's payload comes back only to a client that has read everything sent before the ping.
QByteArray UnguessablePingPayload()
{
    const quint64 random = QRandomGenerator::system()->generate64();
    return QByteArray(reinterpret_cast<const char*>(&random), sizeof random);
}

} // namespace

WebSocketClientConnection::WebSocketClientConnection(QWebSocket* socket, const QUuid& identity, quint64 number,
    unsigned int pingIntervalMs, unsigned int maxPingFailedCount, WebSocketServer* server)
    : QObject(server)
    , m_server(server)
    , m_socket(socket)
    , m_identity(identity)
    , m_number(number)
    , m_pingHelper(new core::api::PingHelper(this))
{
    m_socket->setParent(this);
    OnSetupSocketConnections();
    InitPingHelper(pingIntervalMs, maxPingFailedCount);
    m_pingHelper->Start();
}

WebSocketClientConnection::~WebSocketClientConnection()
{
    OnStop();
}

QString WebSocketClientConnection::Describe() const
{
    return m_socket->peerAddress().toString() + QLatin1Char(':') + QString::number(m_socket->peerPort()) + QLatin1Char(' ')
        + m_identity.toString();
}

void WebSocketClientConnection::OnSetupSocketConnections()
{
    connect(m_socket, &QWebSocket::disconnected, this, &WebSocketClientConnection::OnWebSocketDisconnected);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &WebSocketClientConnection::OnWebSocketNewTextMessage);
    connect(
        m_socket, &QWebSocket::binaryMessageReceived, this, &WebSocketClientConnection::OnWebSocketNewBinaryMessage);
}

void WebSocketClientConnection::InitPingHelper(unsigned int pingIntervalMs, unsigned int maxPingFailedCount)
{
    // The helper still asks for a ping on the tick that reported the failure, after the end.
    connect(m_pingHelper, &core::api::PingHelper::Ping, this, [this] {
        if (m_stopped)
            return;
        m_pingPayload = UnguessablePingPayload();
        m_socket->ping(m_pingPayload);
    });
    connect(m_pingHelper, &core::api::PingHelper::PingFailed, this, &WebSocketClientConnection::OnWebSocketDisconnected);
    connect(m_socket, &QWebSocket::pong, this, &WebSocketClientConnection::OnSocketPong);
    m_pingHelper->SetMaxPingFailedCount(maxPingFailedCount);
    m_pingHelper->SetPingIntervalMs(pingIntervalMs);
}

void WebSocketClientConnection::SendTextMessage(const std::string& text)
{
    m_socket->sendTextMessage(QString::fromStdString(text));
}

void WebSocketClientConnection::SendBinaryMessage(const std::vector<std::uint8_t>& bytes)
{
    m_socket->sendBinaryMessage(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
}

void WebSocketClientConnection::Close()
{
    if (m_stopped)
        return;
    OnStop();
    emit RemoveConnection();
}

void WebSocketClientConnection::OnStop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_pingHelper->Stop();
    m_pingHelper->Reset();
    m_socket->disconnect(this);
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
}

void WebSocketClientConnection::OnWebSocketDisconnected()
{
    Close();
}

void WebSocketClientConnection::OnWebSocketNewTextMessage(const QString& text)
{
    KLOG(kLog, log::verbose) << "Recieved: " << text;
    DeliverSafely([&] { emit m_server->NewTextMessage(m_identity, m_number, text); });
}

void WebSocketClientConnection::OnWebSocketNewBinaryMessage(const QByteArray& bytes)
{
    KLOG(kLog, log::verbose) << "Recieved: " << bytes.toStdString();
    DeliverSafely([&] { emit m_server->NewBinaryMessage(m_identity, m_number, bytes); });
}

void WebSocketClientConnection::OnSocketPong(quint64 elapsedMs, const QByteArray& payload)
{
    // Only the answer to the latest ping counts: a client that sends pongs without reading
    // would otherwise stay connected while everything sent to it piles up unread.
    if (payload != m_pingPayload)
        return;
    m_pingHelper->OnPong(elapsedMs <= m_pingHelper->GetPingIntervalMs());
}

} // namespace kalvren::orderservice
