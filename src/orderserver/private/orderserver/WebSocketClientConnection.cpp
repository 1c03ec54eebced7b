#include "orderserver/WebSocketClientConnection.h"

#include "api/PingHelper.h"
#include "common/Log.h"
#include "jsonrpc/Error.h"
#include "orderserver/OrderServiceServer.h"
#include "orderserver/TlsWebSocket.h"

#include <QHostAddress>
#include <QRandomGenerator>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace kalvren::orderservice {
namespace {

constexpr auto kLog = log::OrderServiceServer;

// A ping's payload comes back only to a client that has read everything sent before the ping.
QByteArray UnguessablePingPayload()
{
    const quint64 random = QRandomGenerator::system()->generate64();
    return QByteArray(reinterpret_cast<const char*>(&random), sizeof random);
}

} // namespace

WebSocketClientConnection::WebSocketClientConnection(TlsWebSocket* socket, const QUuid& identity, quint64 number,
    unsigned int pingIntervalMs, unsigned int maxPingFailedCount, std::size_t framesPerSecond, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_identity(identity)
    , m_number(number)
    , m_pingHelper(new core::api::PingHelper(this))
    , m_framesPerSecond(framesPerSecond)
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
    return m_socket->PeerAddress().toString() + QLatin1Char(':') + QString::number(m_socket->PeerPort()) + QLatin1Char(' ')
        + m_identity.toString();
}

void WebSocketClientConnection::OnSetupSocketConnections()
{
    connect(m_socket, &TlsWebSocket::Disconnected, this, &WebSocketClientConnection::OnWebSocketDisconnected);
    connect(m_socket, &TlsWebSocket::TextMessage, this, &WebSocketClientConnection::OnWebSocketNewTextMessage);
    connect(m_socket, &TlsWebSocket::BinaryMessage, this, &WebSocketClientConnection::OnWebSocketNewBinaryMessage);
    connect(m_socket, &TlsWebSocket::Pong, this, &WebSocketClientConnection::OnSocketPong);
}

void WebSocketClientConnection::InitPingHelper(unsigned int pingIntervalMs, unsigned int maxPingFailedCount)
{
    // The helper still asks for a ping on the tick that reported the failure, after the end.
    connect(m_pingHelper, &core::api::PingHelper::Ping, this, [this] {
        if (m_stopped)
            return;
        m_previousPingPayload = std::exchange(m_pingPayload, UnguessablePingPayload());
        m_socket->Ping(m_pingPayload);
    });
    connect(m_pingHelper, &core::api::PingHelper::PingFailed, this, &WebSocketClientConnection::OnWebSocketDisconnected);
    m_pingHelper->SetMaxPingFailedCount(maxPingFailedCount);
    m_pingHelper->SetPingIntervalMs(pingIntervalMs);
}

void WebSocketClientConnection::SendFrame(const QByteArray& frame)
{
    m_socket->SendFrame(frame);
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
    m_socket->Abort();
}

TlsWebSocket* WebSocketClientConnection::Release(QObject* owner)
{
    m_stopped = true;
    m_pingHelper->Stop();
    m_socket->disconnect(this);
    m_socket->setParent(owner);
    return m_socket;
}

void WebSocketClientConnection::OnWebSocketDisconnected()
{
    Close();
}

bool WebSocketClientConnection::AdmitFrame()
{
    constexpr qint64 kSecondMs = 1000;
    if (!m_frameWindow.isValid() || m_frameWindow.elapsed() >= kSecondMs) {
        // A silent second in between ends a run of overrun seconds.
        const bool consecutive = m_frameWindow.isValid() && m_frameWindow.elapsed() < 2 * kSecondMs;
        m_overrunSeconds = m_droppedInWindow && consecutive ? m_overrunSeconds + 1 : 0;
        m_frameWindow.start();
        m_framesInWindow = 0;
        m_droppedInWindow = false;
    }
    if (++m_framesInWindow <= m_framesPerSecond)
        return true;
    if (m_droppedInWindow)
        return false;
    m_droppedInWindow = true;
    if (m_overrunSeconds + 1 >= kMaxOverrunSeconds) {
        KLOG(kLog, log::warning) << "Closed " << Describe() << ": more than " << m_framesPerSecond
                                 << " frames a second for " << kMaxOverrunSeconds << " seconds";
        Close();
        return false;
    }
    KLOG(kLog, log::warning) << "Frames dropped from " << Describe() << ": more than " << m_framesPerSecond
                             << " a second";
    nlohmann::json error;
    core::jsonrpc::Error(OrderServiceServer::kLimitExceeded,
        "At most " + std::to_string(m_framesPerSecond) + " frames a second; frames dropped")
        .ToJson(error);
    m_socket->SendText(QString::fromStdString(
        nlohmann::json { { "jsonrpc", "2.0" }, { "result", error }, { "id", nullptr } }.dump()));
    return false;
}

void WebSocketClientConnection::OnWebSocketNewTextMessage(const QString& text)
{
    if (!AdmitFrame())
        return;
    KLOG(kLog, log::verbose) << "Recieved: " << text;
    emit TextMessage(text);
}

void WebSocketClientConnection::OnWebSocketNewBinaryMessage(const QByteArray& bytes)
{
    if (!AdmitFrame())
        return;
    KLOG(kLog, log::verbose) << "Recieved: " << bytes.toStdString();
    emit BinaryMessage(bytes);
}

void WebSocketClientConnection::OnSocketPong(const QByteArray& payload)
{
    // Only an answer to a ping sent counts: a client that sends pongs without reading would
    // otherwise stay connected while everything sent to it piles up unread. A pong proves the
    // client read up to its ping however late this server reads it: a busy server's tick may
    // already have sent the next ping, so the one before counts too, and the time it took
    // does not.
    if (payload.isEmpty() || (payload != m_pingPayload && payload != m_previousPingPayload))
        return;
    m_pingHelper->OnPong(true);
}

} // namespace kalvren::orderservice
