#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QUuid>

#include <cstddef>

namespace kalvren::core::api {
class PingHelper;
}

namespace kalvren::orderservice {

class TlsWebSocket;

// One accepted client socket of the WebSocketServer: pings it, passes its frames on, and
// reports its end once (RemoveConnection). It owns the socket, and lives on the socket's thread.
//
// At most `framesPerSecond` frames a second are handed on; the first frame dropped in a second
// is answered with an error response (id null) and logged, and a connection that has frames
// dropped in kMaxOverrunSeconds seconds in a row is closed.
class WebSocketClientConnection : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxOverrunSeconds = 3;

    // `identity` is the client's public identity, `number` the connection's own.
    WebSocketClientConnection(TlsWebSocket* socket, const QUuid& identity, quint64 number, unsigned int pingIntervalMs,
        unsigned int maxPingFailedCount, std::size_t framesPerSecond, QObject* parent);
    ~WebSocketClientConnection() override;

    const QUuid& Identity() const { return m_identity; }
    quint64 Number() const { return m_number; }
    // The peer's address and public identity, for the logs; never the Origin, which is secret.
    QString Describe() const;

    // A whole frame, which other connections may share.
    void SendFrame(const QByteArray& frame);
    // Ends the connection and announces it with RemoveConnection.
    void Close();
    // Ends the connection without announcing it; the owner announces it.
    void OnStop();
    // Stops watching the socket and hands it, still open, to `owner`.
    TlsWebSocket* Release(QObject* owner);

signals:
    void RemoveConnection();
    // The frames the rate admits.
    void TextMessage(const QString& text);
    void BinaryMessage(const QByteArray& bytes);

private slots:
    void OnWebSocketDisconnected();
    void OnWebSocketNewTextMessage(const QString& text);
    void OnWebSocketNewBinaryMessage(const QByteArray& bytes);
    void OnSocketPong(const QByteArray& payload);

private:
    void OnSetupSocketConnections();
    void InitPingHelper(unsigned int pingIntervalMs, unsigned int maxPingFailedCount);
    // Whether a frame that arrived now may be handed on.
    bool AdmitFrame();

    TlsWebSocket* m_socket;
    QUuid m_identity;
    quint64 m_number;
    core::api::PingHelper* m_pingHelper;
    // The payloads of the latest ping and of the one before; a pong must carry one of them back.
    QByteArray m_pingPayload;
    QByteArray m_previousPingPayload;
    std::size_t m_framesPerSecond;
    // The second of frames that runs, since its first frame.
    QElapsedTimer m_frameWindow;
    std::size_t m_framesInWindow = 0;
    bool m_droppedInWindow = false;
    // Seconds in a row before the running one that had frames dropped.
    int m_overrunSeconds = 0;
    bool m_stopped = false;
};

} // namespace kalvren::orderservice
