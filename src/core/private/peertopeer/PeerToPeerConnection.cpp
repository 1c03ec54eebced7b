#include "peertopeer/PeerToPeerConnection.h"

#include "common/EnumName.h"
#include "common/Log.h"
#include "peertopeer/PeerToPeerService.h"

#include <QWebSocket>

namespace kalvren::peertopeer {
namespace {

constexpr auto kPeerToPeerConnectionLog = kalvren::log::PeerToPeer;

using kalvren::core::api::NotificationType;

} // namespace

PeerToPeerConnection::PeerToPeerConnection(QWebSocket* socket, QUrl address, Type type, PeerToPeerService* service)
    : QObject(service)
    , m_service(service)
    , m_socket(socket)
    , m_address(std::move(address))
    , m_type(type)
    , m_reconnectHelper(new core::api::ReconnectHelper(this))
    , m_pingHelper(new core::api::PingHelper(this))
{
    SetupSocketQtConnections();
    InitReconnectHelper();
    InitPingHelper();
    m_reconnectHelper->SetReconnectEnabled(true);
    m_pingHelper->Start();
}

PeerToPeerConnection::~PeerToPeerConnection()
{
    m_reconnectHelper->SetReconnectEnabled(false);
    m_reconnectHelper->Reset();
    m_pingHelper->Stop();
    m_pingHelper->Reset();
    // The socket outlives this object until the event loop deletes it: nothing it still says
    // may reach this connection or the service.
    m_socket->disconnect(this);
    m_socket->disconnect(m_service);
    m_socket->abort();
    m_socket->deleteLater();
}

void PeerToPeerConnection::SetupSocketQtConnections()
{
    connect(m_socket, &QWebSocket::connected, this, &PeerToPeerConnection::OnConnected);
    connect(m_socket, &QWebSocket::disconnected, this, &PeerToPeerConnection::OnDisconnected);
    connect(m_socket, &QWebSocket::sslErrors, this, &PeerToPeerConnection::OnSocketSslErrors);
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
        &PeerToPeerConnection::OnSocketError);
    connect(m_socket, &QWebSocket::stateChanged, this, &PeerToPeerConnection::OnSocketStateChanged);
    connect(m_socket, &QWebSocket::textMessageReceived, m_service, &PeerToPeerService::OnWebSocketNewTextMessage);
    connect(m_socket, &QWebSocket::binaryMessageReceived, m_service, &PeerToPeerService::OnWebSocketNewBinaryMessage);
}

void PeerToPeerConnection::InitReconnectHelper()
{
    connect(m_socket, &QWebSocket::connected, m_reconnectHelper, &core::api::ReconnectHelper::OnConnected);
    connect(m_reconnectHelper, &core::api::ReconnectHelper::Reconnect, this, &PeerToPeerConnection::OnReconnect);
    connect(m_reconnectHelper, &core::api::ReconnectHelper::StopReconnections, this, &PeerToPeerConnection::OnStop);
    connect(m_reconnectHelper, &core::api::ReconnectHelper::StopReconnections, this,
        &PeerToPeerConnection::RemoveConnection);
    connect(m_reconnectHelper, &core::api::ReconnectHelper::StopReconnections, this, &QObject::deleteLater);
    m_reconnectHelper->SetReconnectIntervalMs(0);
}

void PeerToPeerConnection::InitPingHelper()
{
    connect(m_pingHelper, &core::api::PingHelper::Ping, m_socket, [this] { m_socket->ping(); });
    connect(m_pingHelper, &core::api::PingHelper::PingFailed, m_reconnectHelper,
        &core::api::ReconnectHelper::OnReconnect);
    connect(m_socket, &QWebSocket::pong, this, &PeerToPeerConnection::OnEndpointPong);
    m_pingHelper->SetMaxPingFailedCount(1);
    m_pingHelper->SetPingIntervalMs(kPingIntervalMs);
}

QString PeerToPeerConnection::Describe() const
{
    return (m_type == Type::Outgoing ? QStringLiteral("(outgoing) - ") : QStringLiteral("(incoming) - "))
        + m_address.toString();
}

void PeerToPeerConnection::Notify(NotificationType type, const QString& text) const
{
    emit m_service->ConnectionNotification(type, m_service->CreateInfoMessage(text));
}

void PeerToPeerConnection::OnConnected()
{
    Notify(NotificationType::Success, QStringLiteral("connected to onion address ") + Describe());
    KLOG(kPeerToPeerConnectionLog, kalvren::log::debug) << "Connected to onion address " << Describe();
    if (!m_announce)
        return;
    m_announce = false;
    // The peer is announced by its address, as an incoming peer is by its identity.
    if (m_type == Type::Outgoing)
        emit m_service->Signals()->NewPointToPointConnection(m_address.toString(), false);
}

void PeerToPeerConnection::OnDisconnected()
{
    Notify(NotificationType::Warning, QStringLiteral("disconnected from onion address ") + Describe());
    KLOG(kPeerToPeerConnectionLog, kalvren::log::warning) << "Disconnected from onion address " << Describe();
}

void PeerToPeerConnection::OnReconnect()
{
    m_pingHelper->Reset();
    if (m_type == Type::Incoming) {
        emit m_reconnectHelper->StopReconnections();
        return;
    }
    m_socket->abort();
    m_socket->open(m_address);
    Notify(NotificationType::Warning, QStringLiteral("reconnect to onion address ") + Describe());
    KLOG(kPeerToPeerConnectionLog, kalvren::log::warning) << "Reconnect to onion address " << Describe();
}

void PeerToPeerConnection::OnEndpointPong(quint64 elapsedTime, const QByteArray& /*payload*/)
{
    m_pingHelper->OnPong(elapsedTime <= m_pingHelper->GetPingIntervalMs());
}

void PeerToPeerConnection::OnSocketError(QAbstractSocket::SocketError /*error*/)
{
    const QString text = m_socket->errorString();
    Notify(NotificationType::Error, QStringLiteral("Peer to peer socket error = ") + text);
    KLOG(kPeerToPeerConnectionLog, kalvren::log::error) << "Peer to peer socket error: " << text;
}

void PeerToPeerConnection::OnSocketSslErrors(const QList<QSslError>& errors)
{
    QString text;
    for (const QSslError& error : errors)
        text += error.errorString() + QStringLiteral(", ");
    KLOG(kPeerToPeerConnectionLog, kalvren::log::error) << "Peer to peer socket ssl errors: " << text;
}

void PeerToPeerConnection::OnSocketStateChanged(QAbstractSocket::SocketState state)
{
    KLOG(kPeerToPeerConnectionLog, kalvren::log::verbose) << "Peer to peer socket state changed = " << common::EnumName(state);
}

void PeerToPeerConnection::OnStop()
{
    m_reconnectHelper->SetReconnectEnabled(false);
    m_reconnectHelper->Reset();
    m_pingHelper->Stop();
    m_pingHelper->Reset();
    m_socket->abort();
}

} // namespace kalvren::peertopeer
