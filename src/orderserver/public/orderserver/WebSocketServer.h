#pragma once

#include "api/INetworkService.h"
#include "orderserver/NetworkServerConfig.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalvren::orderservice {

class Acceptor;
class ConnectionWorker;
class EventLoopThread;
class FrameQueue;
class RunLog;
class TlsServerContext;

// The order-book server's transport: a TLS 1.3 WebSocket server with the certificate
// "server.cert" and the private key "server.key" of the working directory. The Origin of
// a handshake carries the client's private identity; the client is known by its public identity
// (keys/ServiceIdentity.h) everywhere else, and the private one is neither kept nor logged. A
// connection whose Origin is no private identity is closed at once. Each accepted connection
// also has a number of its own, never reused, so that an answer goes to the connection that
// asked. A handshake beyond the configuration's connection limits is closed with the reason;
// beyond the sockets kept for those handshakes (SocketsFor), or when the system has no
// descriptor left, a connection is closed as it is accepted (see Acceptor). Accepted connections
// are pinged and dropped when they stop answering, and refuse frames above kMaxFrameBytes.
// Frames wait for this server's thread in a queue bounded by the configuration's queued_bytes,
// of which one connection may take a share only (FrameQueue); a frame beyond it, or beyond the
// connection's frame or byte rate, is refused with an error response.
//
// Every refusal and every connection this server closes (no answer to its pings, a rate kept
// beyond for seconds, a frame against the protocol or above the cap) is logged as a warning
// with its reason and the client's public identity, a run of them of one kind in two lines
// (RunLog): its first one, and then their count once the run pauses.
//
// The server lists its connections, and emits its signals, on the thread that owns it; the
// connections themselves are spread over a few worker threads, which run their handshakes,
// pings, reading and encryption. Whatever is sent is framed once here, handed to the workers and
// shared by every connection it goes to, so a send returns before the bytes are written.
class WebSocketServer : public core::api::INetworkService {
    Q_OBJECT

public:
    static constexpr int kReconnectDelayMs = 5000;
    static constexpr unsigned int kPingIntervalMs = 3000;
    // Ticks in a row without a good pong that end a connection.
    static constexpr unsigned int kMaxPingFailedCount = 3;

    // Loads the certificate and key and prepares the socket server; it does not listen yet.
    // Without a readable certificate or key the process ends: the server cannot run without.
    explicit WebSocketServer(const config::NetworkServerConfig& config, QObject* parent = nullptr);
    ~WebSocketServer() override;

    void Connect() override;
    void Disconnect() override;
    void Reconnect() override;
    QString ServiceName() const override;
    log::Instance LogInstance() const override;

    // The port it listens on (the chosen one when configured with port 0); 0 while not listening.
    quint16 ListenPort() const;

    // The ping interval of the connections accepted from now on; a pong slower than the
    // interval counts as missing.
    void SetPingIntervalMs(unsigned int milliseconds);

    // To every connection of that identity (none: nothing is sent).
    void SendTextMessage(const QUuid& client, const std::string& text);
    // To that one connection (gone: nothing is sent).
    void SendTextMessageOn(quint64 connection, const std::string& text);
    void SendBinaryMessage(const QUuid& client, const std::vector<std::uint8_t>& bytes);
    // To every connection.
    void SendTextNotificationToAll(const QString& text);
    // To every connection whose identity is not listed.
    void SendTextNotificationToAllWithExcept(const QString& text, const QList<QUuid>& except);

signals:
    // A connection was accepted and listed.
    void NewClient(const QUuid& client);
    // A connection announced by NewClient has ended, however it ended: closed by the peer,
    // silent, closed by OnDisconnectClient, or dropped by Stop, Disconnect or Reconnect.
    void ClientDisconnected(const QUuid& client);
    // Every frame of every connection, with the identity and number of the connection that
    // carried it; a text frame as its UTF-8 bytes, which are valid UTF-8.
    void NewTextMessage(const QUuid& client, quint64 connection, const QByteArray& text);
    void NewBinaryMessage(const QUuid& client, quint64 connection, const QByteArray& bytes);

public slots:
    // Closes the first listed connection of that identity; others of the same identity stay.
    void OnDisconnectClient(const QUuid& client);

private slots:
    void OnCandidate(quint64 number, const QUuid& identity, const QString& description);
    void OnTextFrame(quint64 number, const QByteArray& text);
    void OnBinaryFrame(quint64 number, const QByteArray& bytes);
    void OnEnded(quint64 number, const QString& reason);

private:
    // A connection a worker handed in and the server admitted.
    struct Listed {
        QUuid identity;
        ConnectionWorker* worker;
        // The peer, for the logs.
        QString description;
    };

    void InitReconnectHelper();
    // Hands the frame to the connection's worker.
    void SendFrameOn(quint64 connection, const QByteArray& frame);
    void StartWorkers();
    void StopWorkers();
    // Hands an accepted socket to the next worker.
    void Distribute(int descriptor);
    struct Refusal {
        // The kind of refusal in the run log.
        QString kind;
        QString reason;
    };
    // Why a new connection of `identity` is refused; nothing while the limits allow it.
    std::optional<Refusal> LimitRefusal(const QUuid& identity) const;
    // Takes the connection off the lists and announces its end.
    void Unlist(std::map<quint64, Listed>::iterator listed);

    config::NetworkServerConfig m_config;
    std::shared_ptr<const TlsServerContext> m_tls;
    std::atomic<quint64> m_lastConnectionNumber { 0 };
    // Accepted sockets not closed yet, whatever their state.
    std::atomic<std::size_t> m_openSockets { 0 };
    std::unique_ptr<FrameQueue> m_frameQueue;
    RunLog* m_runs;
    Acceptor* m_acceptor = nullptr;
    std::vector<std::pair<std::unique_ptr<EventLoopThread>, ConnectionWorker*>> m_workers;
    std::size_t m_nextWorker = 0;
    // By number, which is the order their handshakes completed in.
    std::map<quint64, Listed> m_connections;
    QHash<QUuid, QList<quint64>> m_numbersByIdentity;
    unsigned int m_pingIntervalMs = kPingIntervalMs;
};

} // namespace kalvren::orderservice
