#pragma once

#include "orderserver/WebSocketFrames.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <openssl/types.h>

#include <atomic>
#include <cstddef>
#include <memory>

class QSocketNotifier;

namespace kalvren::orderservice {

class TlsServerContext;

// One client connection of the order-book server over its accepted socket: the TLS handshake,
// then the WebSocket opening handshake, then frames both ways. It reads and writes the
// non-blocking socket itself and keeps only what the socket could not take yet, so an idle
// connection holds a few kilobytes. A ping is answered with its pong at once.
//
// It lives on one thread and is driven by that thread's event loop; signals are emitted on it
// directly, and a receiver deletes it only later (deleteLater). Nothing is received once a close
// has begun. It owns and closes the socket. One turn of the event loop reads at most
// kReadBytesPerTurn of a connection, so that a client that sends without pause does not keep
// the thread from its other connections.
class TlsWebSocket : public QObject {
    Q_OBJECT

public:
    // Both handshakes must be done within this time from the accept.
    static constexpr int kHandshakeTimeoutMs = 10000;
    // A connection that is closing, and whose peer neither takes nor answers its close frame,
    // is cut off after this time.
    static constexpr int kCloseTimeoutMs = 1000;
    static constexpr int kReadBytesPerTurn = 256 * 1024;

    // Takes over the accepted socket `descriptor`, counted in `openSockets`, which it lowers
    // once it has closed the socket; a frame or message above `maxMessageBytes` closes the
    // connection.
    TlsWebSocket(int descriptor, std::atomic<std::size_t>& openSockets,
        std::shared_ptr<const TlsServerContext> context, qint64 maxMessageBytes, QObject* parent = nullptr);
    ~TlsWebSocket() override;

    // The Origin of the opening handshake; empty before it.
    const QString& Origin() const { return m_origin; }
    const QHostAddress& PeerAddress() const { return m_peerAddress; }
    quint16 PeerPort() const { return m_peerPort; }
    // Whether it is open for frames both ways.
    bool IsOpen() const { return m_state == State::Open; }
    // Why this side closed the connection once open: the peer broke the protocol or sent a
    // message above the cap. Empty otherwise, as when the peer ended it.
    const QString& EndReason() const { return m_endReason; }

    // Each is dropped unless the connection is open.
    void SendText(const QString& text);
    // A whole frame as websocket::EncodeFrame makes it, which any number of connections may share.
    void SendFrame(const QByteArray& frame);
    void Ping(const QByteArray& payload);

    // Sends a close frame and ends the connection once the peer answers it (or after
    // kCloseTimeoutMs); before the opening handshake is done, ends it at once.
    void Close(quint16 code, const QString& reason);
    // Ends the connection at once.
    void Abort();

signals:
    // The opening handshake succeeded.
    void Opened();
    // The UTF-8 bytes of a text message, which are valid UTF-8.
    void TextMessage(const QByteArray& text);
    void BinaryMessage(const QByteArray& bytes);
    void Pong(const QByteArray& payload);
    // Once, however the connection ended, Abort included; always from the event loop, never
    // inside a call to the connection.
    void Disconnected();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    enum class State {
        TlsHandshake,
        // TLS is up; the client's request head is awaited.
        Upgrading,
        Open,
        // Our close frame is sent; the peer's is awaited.
        Closing,
        // Only what is queued is still written, then the connection ends.
        Draining,
        Closed,
    };

    void OnReadable();
    void OnWritable();
    void Handshake();
    // Reads and handles whatever the socket and the session hold.
    void ReadAvailable();
    void Take(const char* data, int size);
    void TakeRequestHead(const char* data, int size);
    void TakeFrames(const char* data, int size);
    void OnPeerClose(const websocket::Message& close);
    void Queue(const QByteArray& bytes);
    // Writes what is queued as far as the socket takes it.
    void Flush();
    // Ends the connection once what is queued is written.
    void EndAfterFlush();
    void Finish(bool notifyPeer);
    void StartTimer(int milliseconds);
    // Whether reading may go on: the connection may have been ended by a receiver.
    bool Reading() const;
    // Reads on in a later turn of the event loop.
    void ContinueLater();
    void CloseDescriptor();

    int m_descriptor;
    std::atomic<std::size_t>& m_openSockets;
    std::shared_ptr<const TlsServerContext> m_context;
    SSL* m_session;
    QSocketNotifier* m_readNotifier;
    QSocketNotifier* m_writeNotifier;
    State m_state = State::TlsHandshake;
    int m_timerId = 0;
    bool m_continuing = false;
    QHostAddress m_peerAddress;
    quint16 m_peerPort = 0;
    QString m_origin;
    QString m_endReason;
    // The request head while it is incomplete.
    QByteArray m_head;
    websocket::FrameReader m_reader;
    // What the socket has not taken yet; the first one written from m_outOffset on.
    QList<QByteArray> m_out;
    int m_outOffset = 0;
};

} // namespace kalvren::orderservice
