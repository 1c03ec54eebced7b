#pragma once

#include "network/CertificatePins.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

class QThread;
class QWebSocket;

namespace kalvren::orderservice {

// The order-service client's WebSocket, kept on a thread of its own: the TLS handshake, the
// reading and assembly of the service's frames (a book of thousands of orders is megabytes long)
// and the checks of pinned certificates never hold up the owner's thread.
//
// Made, called and destroyed on the owner's thread; every call returns at once and takes effect
// on the socket's thread in the order made. Its signals are emitted on the owner's thread, in the
// order the socket saw the events, in turns of the owner's event loop of at most a few
// milliseconds each: a burst of frames leaves the loop turning in between. After Abort returns,
// nothing of the connection it ended is signalled any more, not even its disconnection; a socket
// still being opened is aborted too. The destructor ends the socket's thread and waits for it,
// which takes no network step: the socket is aborted, without a closing handshake.
class ServiceSocket : public QObject {
    Q_OBJECT

public:
    // `origin` is the handshake's Origin header; frames and messages longer than `maxFrameBytes`
    // are refused. Self-signed certificates pinned in `pins` are let through, logged on `logInstance`.
    ServiceSocket(const QString& origin, std::size_t maxFrameBytes, core::CertificatePins pins, int logInstance,
        QObject* parent = nullptr);
    ~ServiceSocket() override;
    ServiceSocket(const ServiceSocket&) = delete;
    ServiceSocket& operator=(const ServiceSocket&) = delete;

    void Open(const QUrl& url);
    void Abort();
    // Logs a frame the socket did not take whole.
    void SendTextMessage(const QString& text);

signals:
    void Connected();
    void Disconnected();
    void ErrorOccurred(QAbstractSocket::SocketError error);
    void StateChanged(QAbstractSocket::SocketState state);
    void TextMessageReceived(const QString& message);
    void BinaryMessageReceived(const QByteArray& message);

private:
    // One thing the socket saw, with the count of aborts it had taken when it saw it.
    struct Event {
        enum class Kind { Connected, Disconnected, Error, State, Text, Binary };
        Kind kind = Kind::Connected;
        std::uint64_t connection = 0;
        int code = 0;
        QString text;
        QByteArray bytes;
    };

    // On the socket's thread: what the socket's signals become.
    void Watch();
    void Post(Event::Kind kind, int code = 0, QString text = {}, QByteArray bytes = {});
    // Emits what came, until the inbox is empty or its turn is over, then hands the rest to the next turn.
    void Deliver();
    void Emit(const Event& event);

    // What the socket's thread hands over.
    std::mutex m_inboxMutex;
    std::deque<Event> m_inbox;
    // Whether a delivery is on its way to the owner's thread.
    bool m_deliveryPosted = false;
    QThread* m_thread;
    // Lives on the socket's thread, like what follows it.
    QWebSocket* m_socket;
    const core::CertificatePins m_pins;
    const int m_logInstance;
    std::uint64_t m_socketAborts = 0;
    // On the owner's thread: the aborts asked for. Events of a connection ended before them are dropped.
    std::uint64_t m_aborts = 0;
};

} // namespace kalvren::orderservice
