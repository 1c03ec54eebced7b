#pragma once

#include "api/IProxyProvider.h"
#include "orderservice/IPeerToPeerProvider.h"
#include "orderservice/NetworkIdentity.h"

#include <QAbstractSocket>
#include <QList>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebSocketProtocol>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class QWebSocket;
class QWebSocketServer;

namespace kalvren::peertopeer {

class PeerToPeerConnection;

// One message on its way to one peer.
struct PendingData {
    protocol::GenericP2pMessage message;
    // The peer, compared exactly with the host part of each connection's address.
    QString host;
    // Whether one send wrote every byte of the message.
    bool sent = false;
    // Resends ordered by MessageNotDelivered.
    std::uint16_t retries = 0;
    // When SendTo took the message, in seconds of the program's clock.
    std::int64_t queuedAtSecs = 0;
};

// A peer-message provider that carries peer messages directly between clients over plain
// WebSockets: it listens on 127.0.0.1 at its port for peers, opens connections to peers (through
// the proxy provider's proxy, when it has one), keeps one PeerToPeerConnection per socket, and
// every 5000 ms sends each queued message whose peer is connected as one binary frame holding
// the message's protobuf form.
//
// Peers are known by the host of their address. This client's identity is
// "ws://<host>:<port>", the host being the proxy provider's public host name (an onion
// address); it goes out as the origin of outgoing sockets, and an incoming socket is served
// only when its origin is a peer identity allowed with AllowPeer.
//
// Lives on the thread that owns it, with its connections and sockets: every call, slot and
// signal is on that thread.
class PeerToPeerService : public core::api::IPeerToPeerProvider {
    Q_OBJECT

public:
    static constexpr int kSendIntervalMs = 5000;
    static constexpr int kReconnectDelayMs = 5000;
    // Resends after the first send before a message is given up.
    static constexpr std::uint16_t kMaxResends = 10;
    // Bounds of the pending list: a message waits at most this long for its peer, and SendTo
    // refuses new messages while the list is full.
    static constexpr std::int64_t kPendingLifetimeSecs = 3600;
    static constexpr std::size_t kMaxPendingMessages = 1000;

    // With a proxy provider the identity follows the provider's public host name, now and
    // whenever the provider announces ProxyReady. The provider is not owned and must outlive the
    // service; one that is a QObject too (TorService) is passed as IProxyProvider*. `parent`
    // becomes the parent of the signals object; the service itself has none.
    PeerToPeerService(std::uint16_t port, core::api::IProxyProvider* proxyProvider, QObject* parent = nullptr);
    // Without a proxy: identity type ipv4 with id "0.0.0.0", and sockets that use no proxy.
    explicit PeerToPeerService(std::uint16_t port, QObject* parent = nullptr);
    ~PeerToPeerService() override;

    // "PeerToPeer"
    QString ServiceName() const override;
    log::Instance LogInstance() const override;

    // Listens on 127.0.0.1 at the port; connected when that worked.
    void Connect() override;
    // Closes every connection and the server; queued messages stay (Stop too).
    void Disconnect() override;
    void Reconnect() override;

    // Opens a connection to the peer at `address` ("ws://host:port"), unless a connection to its
    // host exists. The connection reopens whenever the peer stops answering pings.
    void ConnectTo(const QString& address) override;
    // Queues a copy of the message for the peer `host`; it goes out at the next tick at which
    // a connection to that host exists. Refused, with MessageError, while the list is full.
    void SendTo(const QString& host, const kalvren::peertopeer::protocol::GenericP2pMessage& message) override;
    // Client data is for the order service: nothing to send here.
    void Send(const kalvren::peertopeer::protocol::ClientData& data) override;
    orderservice::network_identity::NetworkIdentity NetworkIdentity() const override;
    void SetNetworkIdentity(const orderservice::network_identity::NetworkIdentity& identity) override;

    // Lets the peer with this identity text ("ws://host:port") connect to this service.
    void AllowPeer(const QString& identity);

    // Whether a listed connection's address has exactly this host.
    bool IsHostKnown(const QString& host) const;
    bool HostHasPendingData(const QString& host) const;
    // Drops every queued message for the host.
    void DeletePendingData(const QString& host);
    // The address of the connection that owns `socket`, when one does.
    bool GetSocketDestinationAddress(const QWebSocket* socket, QUrl& url) const;
    const std::deque<PendingData>& PendingMessages() const { return m_pending; }
    std::size_t ConnectionCount() const { return m_connections.size(); }
    std::uint16_t Port() const { return m_port; }

signals:
    // Delivery reports for a message id: a delivered message leaves the queue, an undelivered
    // one is sent again, up to kMaxResends times, and then dropped.
    void MessageNotDelivered(const QString& messageId);
    void MessageDelivered(const QString& messageId);
    // A message left the queue without being delivered: refused, expired or given up.
    void MessageError(const QString& messageId, const QString& error);

public slots:
    void OnSendDataTimer();
    // Rebuilds the identity from the proxy provider's public host name.
    void OnProxyInitiated();
    void OnWebSocketServerClosed();
    void OnWebSocketServerAcceptError(QAbstractSocket::SocketError error);
    void OnWebSocketServerPeerVerifyError(const QSslError& error);
    void OnWebSocketServerError(QWebSocketProtocol::CloseCode closeCode);
    void OnWebSocketServerSslErrors(const QList<QSslError>& errors);
    void OnWebSocketServerNewConnection();
    // Frames of the connections' sockets; from any other sender they are dropped.
    void OnWebSocketNewTextMessage(const QString& message);
    void OnWebSocketNewBinaryMessage(const QByteArray& message);
    // Takes the sending connection out of the list; it deletes itself.
    void OnP2PRemoveConnection();

private slots:
    void OnMessageDelivered(const QString& messageId);
    void OnMessageNotDelivered(const QString& messageId);

private:
    static void RegisterProtobufTypes();
    void InitReconnectHelper();
    void UpdateNetworkIdentity();
    void ExpirePendingData();
    void AddConnection(PeerToPeerConnection* connection);
    PeerToPeerConnection* FindConnection(const QObject* socket) const;
    PeerToPeerConnection* FindConnectionToHost(const QString& host) const;

    QWebSocketServer* m_server;
    core::api::IProxyProvider* m_proxyProvider;
    QTimer* m_sendTimer;
    std::uint16_t m_port;
    std::vector<PeerToPeerConnection*> m_connections;
    std::deque<PendingData> m_pending;
    orderservice::network_identity::NetworkIdentity m_networkIdentity;
};

} // namespace kalvren::peertopeer
