#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kalvren::core::api {
class PingHelper;
}

namespace kalvren::orderservice {

class FrameQueue;
class TlsWebSocket;

// What a connection may send: frames and bytes a second, and the queue its frames wait in for
// the server's thread.
struct FrameLimits {
    std::size_t framesPerSecond = 0;
    std::size_t bytesPerSecond = 0;
    FrameQueue* queue = nullptr;
};

// One accepted client socket of the WebSocketServer: pings it, passes its frames on, and
// reports its end once (RemoveConnection), with the reason when this side ended it. It owns the
// socket, and lives on the socket's thread.
//
// Frames are measured on their bytes, before anything reads them. At most `framesPerSecond`
// frames and `bytesPerSecond` bytes a second are handed on; the first frame dropped in a second
// is answered with an error response (id null) and logged, and a connection that has frames
// dropped in kMaxOverrunSeconds seconds in a row is closed. So is a connection that answers
// none of its last `maxPingFailedCount` pings. A frame for which the queue has no
// room is dropped too; the first of a run of them is answered and logged the same way.
class WebSocketClientConnection : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxOverrunSeconds = 3;

    // `identity` is the client's public identity, `number` the connection's own.
    WebSocketClientConnection(TlsWebSocket* socket, const QUuid& identity, quint64 number, unsigned int pingIntervalMs,
        unsigned int maxPingFailedCount, const FrameLimits& limits, QObject* parent);
    ~WebSocketClientConnection() override;

    const QUuid& Identity() const { return m_identity; }
    quint64 Number() const { return m_number; }
    // The peer's address and public identity, for the logs; never the Origin, which is secret.
    QString Describe() const;

    // A whole frame, which other connections may share.
    void SendFrame(const QByteArray& frame);
    // Ends the connection and announces it with RemoveConnection and the reason; empty: the peer
    // ended it.
    void Close(const QString& reason);
    // Ends the connection without announcing it; the owner announces it.
    void OnStop();
    // Stops watching the socket and hands it, still open, to `owner`.
    TlsWebSocket* Release(QObject* owner);

signals:
    void RemoveConnection(const QString& reason);
    // The frames the rates and the queue admit, each counted in the queue; a text frame as its
    // UTF-8 bytes.
    void TextMessage(const QByteArray& text);
    void BinaryMessage(const QByteArray& bytes);

private slots:
    void OnWebSocketDisconnected();
    void OnWebSocketNewTextMessage(const QByteArray& text);
    void OnWebSocketNewBinaryMessage(const QByteArray& bytes);
    void OnSocketPong(const QByteArray& payload);

private:
    void OnSetupSocketConnections();
    void InitPingHelper(unsigned int pingIntervalMs, unsigned int maxPingFailedCount);
    // Whether a frame of `bytes` that arrived now may be handed on; counts it in the queue.
    bool AdmitFrame(std::size_t bytes);
    // Whether the frame keeps within the frame and byte rates.
    bool WithinRates(std::size_t bytes);
    void SendError(std::int64_t code, const std::string& message);

    TlsWebSocket* m_socket;
    QUuid m_identity;
    quint64 m_number;
    core::api::PingHelper* m_pingHelper;
    // The payloads of the latest ping and of the one before; a pong must carry one of them back.
    QByteArray m_pingPayload;
    QByteArray m_previousPingPayload;
    FrameLimits m_limits;
    // The second of frames that runs, since its first frame.
    QElapsedTimer m_frameWindow;
    std::size_t m_framesInWindow = 0;
    std::size_t m_bytesInWindow = 0;
    bool m_droppedInWindow = false;
    // Seconds in a row before the running one that had frames dropped.
    int m_overrunSeconds = 0;
    // Frames were refused for want of room in the queue since the last one it took.
    bool m_queueRefused = false;
    bool m_stopped = false;
};

} // namespace kalvren::orderservice
