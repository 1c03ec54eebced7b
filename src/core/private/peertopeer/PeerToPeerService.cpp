#include "peertopeer/PeerToPeerService.h"

#include "common/Clock.h"
#include "common/EnumName.h"
#include "common/Log.h"
#include "network/CloseCodeToString.h"
#include "orderservice/ProtocolFrame.h"
#include "peertopeer/PeerToPeerConnection.h"

#include <QNetworkProxy>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <utility>

namespace kalvren::peertopeer {
namespace {

constexpr auto kPeerToPeerServiceLog = kalvren::log::PeerToPeer;
// A refused socket that does not answer the closing handshake is cut off after this.
constexpr int kRefusedCloseTimeoutMs = 5000;

using kalvren::core::api::NotificationType;
using kalvren::orderservice::network_identity::NetworkIdentityType;

void BoundIncomingFrames(QWebSocket* socket)
{
    // A frame above the bound is refused by its header, before its payload is buffered.
    socket->setMaxAllowedIncomingFrameSize(orderservice::kMaxFrameBytes);
    socket->setMaxAllowedIncomingMessageSize(orderservice::kMaxFrameBytes);
}

QString HostOf(const QUrl& address)
{
    return address.host(QUrl::FullyDecoded);
}

// Every peer message names itself and carries one payload; anything else is no message.
bool IsWellFormed(const protocol::GenericP2pMessage& message)
{
    return !message.message_id().empty() && message.payload_case() != protocol::GenericP2pMessage::PAYLOAD_NOT_SET;
}

} // namespace

PeerToPeerService::PeerToPeerService(std::uint16_t port, core::api::IProxyProvider* proxyProvider, QObject* parent)
    : IPeerToPeerProvider(parent)
    , m_server(new QWebSocketServer(QStringLiteral("PeerToPeer"), QWebSocketServer::NonSecureMode, this))
    , m_proxyProvider(proxyProvider)
    , m_sendTimer(new QTimer(this))
    , m_port(port)
    , m_networkIdentity { NetworkIdentityType::ipv4, "0.0.0.0" }
{
    RegisterProtobufTypes();
    if (m_proxyProvider != nullptr) {
        UpdateNetworkIdentity();
        const QNetworkProxy proxy = m_proxyProvider->GetNetworkProxy();
        KLOG(kPeerToPeerServiceLog, kalvren::log::verbose) << "Proxy - " << proxy.hostName() << ":" << proxy.port();
        KLOG(kPeerToPeerServiceLog, kalvren::log::verbose) << "Port - " << m_port;
        KLOG(kPeerToPeerServiceLog, kalvren::log::verbose) << "Host name - " << m_networkIdentity.id;
        KLOG(kPeerToPeerServiceLog, kalvren::log::verbose) << "Server name - " << m_server->serverName();
        // Until the provider is ready it has no host name to announce.
        connect(m_proxyProvider->ProxySignals(), &core::api::IProxyProviderSignals::ProxyReady, this,
            &PeerToPeerService::OnProxyInitiated);
    }

    connect(m_sendTimer, &QTimer::timeout, this, &PeerToPeerService::OnSendDataTimer);
    m_sendTimer->setInterval(kSendIntervalMs);
    m_sendTimer->start();

    connect(m_server, &QWebSocketServer::newConnection, this, &PeerToPeerService::OnWebSocketServerNewConnection);
    connect(m_server, &QWebSocketServer::closed, this, &PeerToPeerService::OnWebSocketServerClosed);
    connect(m_server, &QWebSocketServer::acceptError, this, &PeerToPeerService::OnWebSocketServerAcceptError);
    connect(m_server, &QWebSocketServer::peerVerifyError, this, &PeerToPeerService::OnWebSocketServerPeerVerifyError);
    connect(m_server, &QWebSocketServer::serverError, this, &PeerToPeerService::OnWebSocketServerError);
    connect(m_server, &QWebSocketServer::sslErrors, this, &PeerToPeerService::OnWebSocketServerSslErrors);

    connect(this, &PeerToPeerService::MessageDelivered, this, &PeerToPeerService::OnMessageDelivered);
    connect(this, &PeerToPeerService::MessageNotDelivered, this, &PeerToPeerService::OnMessageNotDelivered);

    InitReconnectHelper();
}

PeerToPeerService::PeerToPeerService(std::uint16_t port, QObject* parent) : PeerToPeerService(port, nullptr, parent) {}

PeerToPeerService::~PeerToPeerService()
{
    KLOG(kPeerToPeerServiceLog, kalvren::log::debug) << "Destroying";
    Stop();
    // A signals object without a parent would have no owner.
    if (Signals()->parent() == nullptr)
        delete Signals();
}

void PeerToPeerService::RegisterProtobufTypes()
{
    qRegisterMetaType<protocol::GenericP2pMessage>("kalvren::peertopeer::protocol::GenericP2pMessage");
}

void PeerToPeerService::InitReconnectHelper()
{
    // Queued: the helper reacts after the slot that changed the state has returned.
    connect(this, &PeerToPeerService::Connected, Reconnection(), &core::api::ReconnectHelper::OnConnected,
        Qt::QueuedConnection);
    connect(this, &PeerToPeerService::Disconnected, Reconnection(), &core::api::ReconnectHelper::OnDisconnected,
        Qt::QueuedConnection);
    connect(Reconnection(), &core::api::ReconnectHelper::Reconnect, this, &PeerToPeerService::Reconnect,
        Qt::QueuedConnection);
    Reconnection()->SetReconnectIntervalMs(kReconnectDelayMs);
}

void PeerToPeerService::UpdateNetworkIdentity()
{
    if (m_proxyProvider == nullptr)
        return;
    m_networkIdentity.type = NetworkIdentityType::socks5;
    m_networkIdentity.id = QStringLiteral("ws://%1:%2").arg(m_proxyProvider->GetPublicHostName()).arg(m_port).toStdString();
}

QString PeerToPeerService::ServiceName() const
{
    return QStringLiteral("PeerToPeer");
}

log::Instance PeerToPeerService::LogInstance() const
{
    return kPeerToPeerServiceLog;
}

void PeerToPeerService::Connect()
{
    KLOG(kPeerToPeerServiceLog, kalvren::log::verbose) << "Connect";
    if (m_server->isListening())
        return;
    if (!m_server->listen(QHostAddress::LocalHost, m_port)) {
        SetConnectionState(ConnectionState::Disconnected);
        KLOG(kPeerToPeerServiceLog, kalvren::log::warning) << "Failed to start point to point server listening on port: " << m_port;
        return;
    }
    // Port 0 picks a free port once; later listens keep it, and so does the identity.
    if (m_port == 0) {
        m_port = m_server->serverPort();
        UpdateNetworkIdentity();
    }
    SetConnectionState(ConnectionState::Connected);
    emit ConnectionNotification(NotificationType::Success, CreateInfoMessage(QStringLiteral("listen started")));
    KLOG(kPeerToPeerServiceLog, kalvren::log::info) << "Point to point server listening on port: " << m_port;
}

void PeerToPeerService::Disconnect()
{
    KLOG(kPeerToPeerServiceLog, kalvren::log::verbose) << "Disconnect";
    for (PeerToPeerConnection* connection : std::exchange(m_connections, {}))
        delete connection;
    if (m_server->isListening())
        m_server->close();
}

void PeerToPeerService::Reconnect()
{
    emit ConnectionNotification(NotificationType::Warning, CreateInfoMessage(QStringLiteral("reconnect")));
    KLOG(kPeerToPeerServiceLog, kalvren::log::verbose) << "Reconnect";
    Disconnect();
    Connect();
}

void PeerToPeerService::ConnectTo(const QString& address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || HostOf(url).isEmpty()) {
        KLOG(kPeerToPeerServiceLog, kalvren::log::warning) << "Not a peer address: " << address;
        return;
    }
    if (IsHostKnown(HostOf(url)))
        return;
    const QString shown = url.toDisplayString();
    emit ConnectionNotification(NotificationType::Success,
        CreateInfoMessage(QStringLiteral("establishing connection to order maker Peer to peer onion address: ") + shown));
    KLOG(kPeerToPeerServiceLog, kalvren::log::debug) << "Establishing connection to order maker Peer to peer onion address: " << shown;

    auto* socket = new QWebSocket(QString::fromStdString(m_networkIdentity.id), QWebSocketProtocol::Version13, this);
    BoundIncomingFrames(socket);
    socket->setProxy(m_proxyProvider != nullptr ? m_proxyProvider->GetNetworkProxy()
                                                : QNetworkProxy(QNetworkProxy::NoProxy));
    AddConnection(new PeerToPeerConnection(socket, url, PeerToPeerConnection::Type::Outgoing, this));

    emit ConnectionNotification(NotificationType::Success,
        CreateInfoMessage(QStringLiteral("connecting to onion address (outgoing) - ") + url.toString()));
    KLOG(kPeerToPeerServiceLog, kalvren::log::debug) << "Connecting to onion address (outgoing) - " << url.toString();
    socket->open(url);
}

void PeerToPeerService::SendTo(const QString& host, const protocol::GenericP2pMessage& message)
{
    if (m_pending.size() >= kMaxPendingMessages) {
        // A message already written to its socket only waits for its delivery report: the
        // oldest of them makes room.
        const auto sent = std::find_if(m_pending.begin(), m_pending.end(), [](const PendingData& item) { return item.sent; });
        if (sent == m_pending.end()) {
            KLOG(kPeerToPeerServiceLog, kalvren::log::error) << "Too many messages waiting, message to " << host << " refused";
            emit MessageError(QString::fromStdString(message.message_id()), QStringLiteral("too many messages waiting"));
            return;
        }
        m_pending.erase(sent);
    }
    m_pending.push_back(PendingData { message, host, false, 0, common::Clock::NowSecs() });
}

void PeerToPeerService::Send(const protocol::ClientData& /*data*/)
{
    KLOG(kPeerToPeerServiceLog, kalvren::log::debug) << "Client data is for the order service; not sent to peers";
}

orderservice::network_identity::NetworkIdentity PeerToPeerService::NetworkIdentity() const
{
    return m_networkIdentity;
}

void PeerToPeerService::SetNetworkIdentity(const orderservice::network_identity::NetworkIdentity& identity)
{
    m_networkIdentity = identity;
}

void PeerToPeerService::AllowPeer(const QString& identity)
{
    m_peerIdentities.insert(identity.toStdString());
}

bool PeerToPeerService::IsHostKnown(const QString& host) const
{
    return std::any_of(m_connections.begin(), m_connections.end(),
        [&](const PeerToPeerConnection* connection) { return HostOf(connection->Address()) == host; });
}

bool PeerToPeerService::HostHasPendingData(const QString& host) const
{
    return std::any_of(m_pending.begin(), m_pending.end(), [&](const PendingData& item) { return item.host == host; });
}

void PeerToPeerService::DeletePendingData(const QString& host)
{
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(), [&](const PendingData& item) { return item.host == host; }),
        m_pending.end());
}

bool PeerToPeerService::GetSocketDestinationAddress(const QWebSocket* socket, QUrl& url) const
{
    const PeerToPeerConnection* connection = FindConnection(socket);
    if (connection == nullptr)
        return false;
    url = connection->Address();
    return true;
}

PeerToPeerConnection* PeerToPeerService::FindConnection(const QObject* socket) const
{
    const auto found = std::find_if(m_connections.begin(), m_connections.end(),
        [&](const PeerToPeerConnection* connection) { return connection->Socket() == socket; });
    return found == m_connections.end() ? nullptr : *found;
}

PeerToPeerConnection* PeerToPeerService::FindConnectionToHost(const QString& host) const
{
    // A connection being reopened cannot take a frame; another one to the same peer may.
    const auto found = std::find_if(m_connections.begin(), m_connections.end(), [&](const PeerToPeerConnection* connection) {
        return HostOf(connection->Address()) == host && connection->Socket()->state() == QAbstractSocket::ConnectedState;
    });
    return found == m_connections.end() ? nullptr : *found;
}

void PeerToPeerService::AddConnection(PeerToPeerConnection* connection)
{
    connect(connection, &PeerToPeerConnection::RemoveConnection, this, &PeerToPeerService::OnP2PRemoveConnection);
    m_connections.push_back(connection);
}

void PeerToPeerService::OnP2PRemoveConnection()
{
    const auto found = std::find(m_connections.begin(), m_connections.end(), sender());
    if (found != m_connections.end())
        m_connections.erase(found);
}

void PeerToPeerService::ExpirePendingData()
{
    const std::int64_t oldest = common::Clock::NowSecs() - kPendingLifetimeSecs;
    std::vector<QString> undelivered;
    for (auto item = m_pending.begin(); item != m_pending.end();) {
        if (item->queuedAtSecs >= oldest) {
            ++item;
            continue;
        }
        // A sent message has reached its socket; only its delivery report is given up.
        if (!item->sent) {
            KLOG(kPeerToPeerServiceLog, kalvren::log::warning) << "Message to " << item->host << " expired undelivered";
            undelivered.push_back(QString::fromStdString(item->message.message_id()));
        }
        item = m_pending.erase(item);
    }
    // Announced once the list is consistent: a receiver may queue again.
    for (const QString& id : undelivered)
        emit MessageError(id, QStringLiteral("expired"));
}

void PeerToPeerService::OnSendDataTimer()
{
    ExpirePendingData();
    for (PendingData& item : m_pending) {
        if (item.sent)
            continue;
        PeerToPeerConnection* connection = FindConnectionToHost(item.host);
        if (connection == nullptr)
            continue;
        const std::string bytes = item.message.SerializeAsString();
        const qint64 written = connection->Socket()->sendBinaryMessage(QByteArray::fromStdString(bytes));
        KLOG(kPeerToPeerServiceLog, kalvren::log::debug) << "Sending to: " << connection->Address().toString();
        KLOG(kPeerToPeerServiceLog, kalvren::log::debug) << "Bytes sent: " << written;
        item.sent = written == static_cast<qint64>(bytes.size());
    }
}

void PeerToPeerService::OnProxyInitiated()
{
    KLOG(kPeerToPeerServiceLog, kalvren::log::debug) << "Proxy server initiated";
    UpdateNetworkIdentity();
}

void PeerToPeerService::OnMessageDelivered(const QString& messageId)
{
    const std::string id = messageId.toStdString();
    const auto found = std::find_if(
        m_pending.begin(), m_pending.end(), [&](const PendingData& item) { return item.message.message_id() == id; });
    if (found == m_pending.end())
        return;
    KLOG(kPeerToPeerServiceLog, kalvren::log::info) << "Message with id: " << messageId << " delivered, message type: "
                                   << protocol::MessageType_Name(found->message.message_type());
    m_pending.erase(found);
}

void PeerToPeerService::OnMessageNotDelivered(const QString& messageId)
{
    const std::string id = messageId.toStdString();
    auto hasId = [&](const PendingData& item) { return item.message.message_id() == id; };
    const auto found = std::find_if(m_pending.begin(), m_pending.end(), hasId);
    if (found == m_pending.end())
        return;
    if (found->retries < kMaxResends) {
        KLOG(kPeerToPeerServiceLog, kalvren::log::warning) << "Attempting to resend swap protocol message to: " << found->host;
        ++found->retries;
        found->sent = false;
        return;
    }
    KLOG(kPeerToPeerServiceLog, kalvren::log::error) << "Failed to send swap protocol message to: " << found->host << " swap failed!";
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(), hasId), m_pending.end());
    emit MessageError(messageId, QStringLiteral("not delivered"));
}

void PeerToPeerService::OnWebSocketServerClosed()
{
    SetConnectionState(ConnectionState::Disconnected);
    emit ConnectionNotification(NotificationType::Warning, CreateInfoMessage(QStringLiteral("listen stopped")));
    KLOG(kPeerToPeerServiceLog, kalvren::log::warning) << "Server closed";
}

void PeerToPeerService::OnWebSocketServerAcceptError(QAbstractSocket::SocketError error)
{
    KLOG(kPeerToPeerServiceLog, kalvren::log::error) << "Socket server accept error = " << common::EnumName(error);
}

void PeerToPeerService::OnWebSocketServerPeerVerifyError(const QSslError& error)
{
    KLOG(kPeerToPeerServiceLog, kalvren::log::error) << "Socket server peer verify error - " << error.errorString();
}

void PeerToPeerService::OnWebSocketServerError(QWebSocketProtocol::CloseCode closeCode)
{
    KLOG(kPeerToPeerServiceLog, kalvren::log::error) << "Socket server error - " << core::CloseCodeToString(closeCode);
}

void PeerToPeerService::OnWebSocketServerSslErrors(const QList<QSslError>& errors)
{
    QString text;
    for (const QSslError& error : errors)
        text += error.errorString() + QStringLiteral(", ");
    KLOG(kPeerToPeerServiceLog, kalvren::log::error) << "Socket server ssl error: " << text;
}

void PeerToPeerService::OnWebSocketServerNewConnection()
{
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        const QString origin = socket->origin();
        emit ConnectionNotification(NotificationType::Success,
            CreateInfoMessage(QStringLiteral("new connection from onion address (incoming) - ") + origin));
        KLOG(kPeerToPeerServiceLog, kalvren::log::debug) << "New connection from onion address (incoming) - " << origin;
        BoundIncomingFrames(socket);

        // The origin is the peer's identity, "ws://host:port"; its host names the peer.
        const QUrl address(origin, QUrl::StrictMode);
        if (m_peerIdentities.count(origin.toStdString()) == 0 || HostOf(address).isEmpty()) {
            KLOG(kPeerToPeerServiceLog, kalvren::log::warning) << "Refused connection from onion address (incoming) - " << origin;
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(kRefusedCloseTimeoutMs, socket, [socket] {
                socket->abort();
                socket->deleteLater();
            });
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown peer"));
            continue;
        }

        // A peer that dials again replaces its earlier incoming connection.
        for (PeerToPeerConnection* earlier : std::vector<PeerToPeerConnection*>(m_connections)) {
            if (earlier->GetType() == PeerToPeerConnection::Type::Incoming && HostOf(earlier->Address()) == HostOf(address)) {
                m_connections.erase(std::find(m_connections.begin(), m_connections.end(), earlier));
                delete earlier;
            }
        }
        AddConnection(new PeerToPeerConnection(socket, address, PeerToPeerConnection::Type::Incoming, this));
        emit ConnectionNotification(NotificationType::Success,
            CreateInfoMessage(QStringLiteral("connected to onion address (incoming) - ") + origin));
        emit Signals()->NewPointToPointConnection(origin, true);
        KLOG(kPeerToPeerServiceLog, kalvren::log::debug) << "Connected to onion address (incoming) - " << origin;
    }
}

void PeerToPeerService::OnWebSocketNewTextMessage(const QString& message)
{
    const PeerToPeerConnection* connection = FindConnection(sender());
    if (connection == nullptr)
        return;
    KLOG(kPeerToPeerServiceLog, kalvren::log::debug) << "Received text message from: " << connection->Address().toString();
    KLOG(kPeerToPeerServiceLog, kalvren::log::debug) << "Bytes received: " << message.size();
    // Peers send their messages as binary frames only.
    KLOG(kPeerToPeerServiceLog, kalvren::log::error) << "Failed to parse incoming peer to peer message";
}

void PeerToPeerService::OnWebSocketNewBinaryMessage(const QByteArray& message)
{
    const PeerToPeerConnection* connection = FindConnection(sender());
    if (connection == nullptr)
        return;
    KLOG(kPeerToPeerServiceLog, kalvren::log::debug) << "Received binary message from: " << connection->Address().toString();
    KLOG(kPeerToPeerServiceLog, kalvren::log::debug) << "Bytes: " << message.size();
    protocol::GenericP2pMessage parsed;
    if (!parsed.ParseFromArray(message.constData(), message.size()) || !IsWellFormed(parsed)) {
        KLOG(kPeerToPeerServiceLog, kalvren::log::error) << "Failed to parse incoming peer to peer message";
        return;
    }
    emit Signals()->NewPointToPointMessage(HostOf(connection->Address()), parsed);
}

} // namespace kalvren::peertopeer
