#pragma once

#include "api/IService.h"
#include "api/PingHelper.h"
#include "api/ReconnectHelper.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QUrl>

#include <cstdint>

class QWebSocket;

namespace kalvren::peertopeer {

class PeerToPeerService;

// One WebSocket between this client and one peer, for the peer-to-peer service, which is its
// parent. It pings the peer every 5000 ms; when an interval ends without a pong (or with one
// that took longer than the interval) an outgoing connection aborts and reopens its socket, and
// an incoming one ends: it stops, asks the service to drop it (RemoveConnection) and deletes
// itself. The socket's frames go straight to the service's slots. It reports the socket's
// events as the service's notices and log records.
//
// Lives on the service's thread.
class PeerToPeerConnection : public QObject {
    Q_OBJECT

public:
    enum class Type : std::int32_t { Incoming = 0, Outgoing = 1 };

    static constexpr unsigned int kPingIntervalMs = 5000;

    // Does not open the socket: the service opens an outgoing one after making its connection,
    // an incoming one arrives open. The socket is not a child of the connection, which aborts
    // it and schedules its deletion when destroyed.
    PeerToPeerConnection(QWebSocket* socket, QUrl address, Type type, PeerToPeerService* service);
    ~PeerToPeerConnection() override;

    QWebSocket* Socket() const { return m_socket; }
    // The peer's WebSocket URL; its host is the peer's name in the service.
    const QUrl& Address() const { return m_address; }
    Type GetType() const { return m_type; }

signals:
    void RemoveConnection();

public slots:
    void OnConnected();
    void OnDisconnected();
    void OnReconnect();
    // A pong is good when it came within the ping interval.
    void OnEndpointPong(quint64 elapsedTime, const QByteArray& payload);
    void OnSocketError(QAbstractSocket::SocketError error);
    void OnSocketSslErrors(const QList<QSslError>& errors);
    void OnSocketStateChanged(QAbstractSocket::SocketState state);
    void OnStop();

private:
    void SetupSocketQtConnections();
    void InitReconnectHelper();
    void InitPingHelper();
    // "(outgoing) - <address>" or "(incoming) - <address>"
    QString Describe() const;
    void Notify(core::api::NotificationType type, const QString& text) const;

    PeerToPeerService* m_service;
    QWebSocket* m_socket;
    QUrl m_address;
    Type m_type;
    core::api::ReconnectHelper* m_reconnectHelper;
    core::api::PingHelper* m_pingHelper;
    // Until the first successful connection.
    bool m_announce = true;
};

} // namespace kalvren::peertopeer
