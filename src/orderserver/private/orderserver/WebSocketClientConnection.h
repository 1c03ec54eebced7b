#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <string>
#include <vector>

class QWebSocket;

namespace kalvren::core::api {
class PingHelper;
}

namespace kalvren::orderservice {

class WebSocketServer;

// One accepted client socket of the WebSocketServer: pings it, hands its frames to the server
// with its identity, and reports its end once (RemoveConnection). It owns the socket.
class WebSocketClientConnection : public QObject {
    Q_OBJECT

public:
    // `identity` is the client's public identity, `number` the connection's own.
    WebSocketClientConnection(QWebSocket* socket, const QUuid& identity, quint64 number, unsigned int pingIntervalMs,
        unsigned int maxPingFailedCount, WebSocketServer* server);
    ~WebSocketClientConnection() override;

    const QUuid& Identity() const { return m_identity; }
    quint64 Number() const { return m_number; }
    // The peer's address and public identity, for the logs; never the Origin, which is secret.
    QString Describe() const;

    void SendTextMessage(const std::string& text);
    void SendBinaryMessage(const std::vector<std::uint8_t>& bytes);
    // Ends the connection and announces it with RemoveConnection.
    void Close();
    // Ends the connection without announcing it; the owner announces it.
    void OnStop();

signals:
    void RemoveConnection();

private slots:
    void OnWebSocketDisconnected();
    void OnWebSocketNewTextMessage(const QString& text);
    void OnWebSocketNewBinaryMessage(const QByteArray& bytes);
    void OnSocketPong(quint64 elapsedMs, const QByteArray& payload);

private:
    void OnSetupSocketConnections();
    void InitPingHelper(unsigned int pingIntervalMs, unsigned int maxPingFailedCount);

    WebSocketServer* m_server;
    QWebSocket* m_socket;
    QUuid m_identity;
    quint64 m_number;
    core::api::PingHelper* m_pingHelper;
    // The payload of the latest ping; its pong must carry it back.
    QByteArray m_pingPayload;
    bool m_stopped = false;
};

} // namespace kalvren::orderservice
