#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <atomic>
#include <cstddef>
#include <memory>

namespace kalvren::orderservice {

class FrameQueue;
class TlsServerContext;
class TlsWebSocket;
class WebSocketClientConnection;

// What a worker needs to know of the connections it takes on.
struct ConnectionSettings {
    std::shared_ptr<const TlsServerContext> tls;
    unsigned int pingIntervalMs = 0;
    unsigned int maxPingFailedCount = 0;
    std::size_t framesPerSecond = 0;
    std::size_t bytesPerSecond = 0;
};

// A share of the WebSocketServer's connections, on a thread of its own: it runs their TLS and
// WebSocket handshakes, pings them, and encrypts what is sent to them, so that no one thread
// does this for every client. Every member is called on the worker's thread; the
// server reaches it through queued calls, and hears of it through its queued signals.
//
// A connection whose handshakes succeed is announced with Candidate and receives nothing until
// the server admits it; one whose Origin is no private identity is closed at once. Frames of
// any connection are passed on with its number; the server ignores those it has not admitted.
class ConnectionWorker : public QObject {
    Q_OBJECT

public:
    // Numbers are drawn from `numbers`, which the server's workers share, so none repeats. Each
    // socket taken on is counted in `openSockets` and lowers it once closed. Frames are handed
    // on only as far as `queue` takes them; the server releases them.
    ConnectionWorker(std::atomic<quint64>& numbers, std::atomic<std::size_t>& openSockets, FrameQueue& queue,
        QObject* parent = nullptr);
    ~ConnectionWorker() override;

    // Takes on the accepted socket `descriptor`, counted in openSockets: TLS first, then the
    // WebSocket handshake.
    void Accept(int descriptor, const ConnectionSettings& settings);
    // The connection may receive from now on; one that is gone is announced with Ended.
    void Admit(quint64 number);
    // Closes the connection with the reason, as a handshake beyond a limit.
    void Refuse(quint64 number, const QString& reason);
    // Closes the connection; Ended is not emitted for it.
    void Close(quint64 number);
    // Closes every connection, admitted or not; Ended is not emitted for them.
    void CloseAll();

    // Whole frames (websocket::EncodeFrame), shared by every connection they go to.
    void SendFrame(quint64 number, const QByteArray& frame);
    // To every admitted connection whose identity is not listed.
    void SendFrameToAll(const QByteArray& frame, const QList<QUuid>& except);

signals:
    // `description` names the peer for the logs.
    void Candidate(quint64 number, const QUuid& identity, const QString& description);
    // A text frame's UTF-8 bytes, and a binary frame's, each counted in the queue.
    void TextFrame(quint64 number, const QByteArray& text);
    void BinaryFrame(quint64 number, const QByteArray& bytes);
    // The connection ended by itself (closed by the peer, silent, over its rates, or against
    // the protocol), or was gone when admitted. `reason` says why this side closed it; empty
    // when the peer ended it.
    void Ended(quint64 number, const QString& reason);

private:
    void OnHandshakeDone(TlsWebSocket* socket);
    void Forget(quint64 number);

    std::atomic<quint64>& m_numbers;
    std::atomic<std::size_t>& m_openSockets;
    FrameQueue& m_queue;
    ConnectionSettings m_settings;
    QHash<quint64, WebSocketClientConnection*> m_connections;
    QHash<quint64, WebSocketClientConnection*> m_admitted;
};

} // namespace kalvren::orderservice
