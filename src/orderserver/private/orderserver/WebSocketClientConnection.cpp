#include "orderserver/WebSocketClientConnection.h"

#include "api/PingHelper.h"
#include "common/Log.h"
#include "jsonrpc/JsonRpcError.h"
#include "orderserver/FrameQueue.h"
#include "orderserver/OrderServiceServer.h"
#include "orderserver/TlsWebSocket.h"

#include <QHostAddress>
#include <QRandomGenerator>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace kalvren::orderservice {
namespace {

constexpr auto kWebSocketClientConnectionLog = log::OrderServiceServer;

// A ping's payload comes back only to a client that has read everything sent before the ping.
QByteArray UnguessablePingPayload()
{
    const quint64 random = QRandomGenerator::system()->generate64();
    return QByteArray(reinterpret_cast<const char*>(&random), sizeof random);
}

} // namespace

WebSocketClientConnection::WebSocketClientConnection(TlsWebSocket* socket, const QUuid& identity, quint64 number,
    unsigned int pingIntervalMs, unsigned int maxPingFailedCount, const FrameLimits& limits, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_identity(identity)
    , m_number(number)
    , m_pingHelper(new core::api::PingHelper(this))
    , m_limits(limits)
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
    connect(m_pingHelper, &core::api::PingHelper::PingFailed, this, [this, maxPingFailedCount] {
        Close(QStringLiteral("no answer to %1 pings").arg(maxPingFailedCount));
    });
    m_pingHelper->SetMaxPingFailedCount(maxPingFailedCount);
    m_pingHelper->SetPingIntervalMs(pingIntervalMs);
}

void WebSocketClientConnection::SendFrame(const QByteArray& frame)
{
    m_socket->SendFrame(frame);
}

void WebSocketClientConnection::Close(const QString& reason)
{
    if (m_stopped)
        return;
    OnStop();
    emit RemoveConnection(reason);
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
    Close(m_socket->EndReason());
}

bool WebSocketClientConnection::AdmitFrame(std::size_t bytes)
{
    if (!WithinRates(bytes))
        return false;
    if (m_limits.queue->Reserve(m_number, bytes)) {
        m_queueRefused = false;
        return true;
    }
    if (!m_queueRefused) {
        m_queueRefused = true;
        KLOG(kWebSocketClientConnectionLog, log::warning) << "Frames refused from " << Describe() << ": the server's queue is full";
        SendError(OrderServiceServer::kServerBusy, "The server is busy; frames refused");
    }
    return false;
}

bool WebSocketClientConnection::WithinRates(std::size_t bytes)
{
    constexpr qint64 kSecondMs = 1000;
    if (!m_frameWindow.isValid() || m_frameWindow.elapsed() >= kSecondMs) {
        // A silent second in between ends a run of overrun seconds.
        const bool consecutive = m_frameWindow.isValid() && m_frameWindow.elapsed() < 2 * kSecondMs;
        m_overrunSeconds = m_droppedInWindow && consecutive ? m_overrunSeconds + 1 : 0;
        m_frameWindow.start();
        m_framesInWindow = 0;
        m_bytesInWindow = 0;
        m_droppedInWindow = false;
    }
    ++m_framesInWindow;
    m_bytesInWindow += bytes;
    const bool overFrames = m_framesInWindow > m_limits.framesPerSecond;
    if (!overFrames && m_bytesInWindow <= m_limits.bytesPerSecond)
        return true;
    if (m_droppedInWindow)
        return false;
    m_droppedInWindow = true;
    const std::string rate = overFrames ? std::to_string(m_limits.framesPerSecond) + " frames"
                                        : std::to_string(m_limits.bytesPerSecond) + " bytes";
    if (m_overrunSeconds + 1 >= kMaxOverrunSeconds) {
        Close(QStringLiteral("more than %1 a second for %2 seconds")
                  .arg(QString::fromStdString(rate))
                  .arg(kMaxOverrunSeconds));
        return false;
    }
    KLOG(kWebSocketClientConnectionLog, log::warning) << "Frames dropped from " << Describe() << ": more than " << rate << " a second";
    SendError(OrderServiceServer::kLimitExceeded, "At most " + rate + " a second; frames dropped");
    return false;
}

void WebSocketClientConnection::SendError(std::int64_t code, const std::string& message)
{
    nlohmann::json error;
    core::jsonrpc::JsonRpcError(code, message).ToJson(error);
    m_socket->SendText(QString::fromStdString(
        nlohmann::json { { "jsonrpc", "2.0" }, { "result", error }, { "id", nullptr } }.dump()));
}

void WebSocketClientConnection::OnWebSocketNewTextMessage(const QByteArray& text)
{
    if (!AdmitFrame(static_cast<std::size_t>(text.size())))
        return;
    KLOG(kWebSocketClientConnectionLog, log::verbose) << "Recieved: " << text.toStdString();
    emit TextMessage(text);
}

void WebSocketClientConnection::OnWebSocketNewBinaryMessage(const QByteArray& bytes)
{
    if (!AdmitFrame(static_cast<std::size_t>(bytes.size())))
        return;
    KLOG(kWebSocketClientConnectionLog, log::verbose) << "Recieved: " << bytes.toStdString();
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
