/*
 * Runs a WebSocket on its own thread and relays what it sees to the owner's thread. Calls travel
 * to the socket as queued functions; the socket's signals become events in a mutex-guarded inbox,
 * which Deliver empties on the owner's thread in short turns. Two abort counters, one per thread,
 * tell events of an ended connection from those of the current one.
 */
#include "orderservice/ServiceSocket.h"

#include "common/Log.h"
#include "network/CertificateErrors.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>
#include <QWebSocket>

#include <utility>

namespace kalvren::orderservice {
namespace {

// How long one turn of the owner's event loop may spend on what the socket received.
constexpr qint64 kServiceSocketTurnMs = 4;

} // namespace

ServiceSocket::ServiceSocket(const QString& origin, std::size_t maxFrameBytes, core::CertificatePins pins,
    int logInstance, QObject* parent)
    : QObject(parent)
    , m_thread(new QThread(this))
    , m_socket(new QWebSocket(origin, QWebSocketProtocol::Version13))
    , m_pins(std::move(pins))
    , m_logInstance(logInstance)
{
    // A frame above the bound is refused by its header, before its payload is buffered.
    m_socket->setMaxAllowedIncomingFrameSize(maxFrameBytes);
    // Bounds the assembled message as well, which many small frames could otherwise exceed.
    m_socket->setMaxAllowedIncomingMessageSize(maxFrameBytes);
    m_thread->setObjectName(QStringLiteral("ServiceSocket"));
    // The socket was made without a parent because Qt does not move an object that has one.
    m_socket->moveToThread(m_thread);
    // Connected before the thread starts, so no event can precede its handler.
    Watch();
    m_thread->start();
}

ServiceSocket::~ServiceSocket()
{
    // The socket goes on its own thread, silently: nothing it sees from here on is posted.
    QMetaObject::invokeMethod(
        m_socket,
        [socket = m_socket] {
            // Disconnecting first keeps the signals of the abort from reaching Post. The blocking
            // call needs the thread's loop still running, so quit comes after it.
            socket->disconnect();
            socket->abort();
            delete socket;
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

// The socket is the context object of each connection, so the handlers run on its thread, where
// m_socketAborts may be read without a lock.
void ServiceSocket::Watch()
{
    connect(m_socket, &QWebSocket::connected, m_socket, [this] { Post(Event::Kind::Connected); });
    connect(m_socket, &QWebSocket::disconnected, m_socket, [this] { Post(Event::Kind::Disconnected); });
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), m_socket,
        [this](QAbstractSocket::SocketError error) { Post(Event::Kind::Error, error); });
    connect(m_socket, &QWebSocket::stateChanged, m_socket,
        [this](QAbstractSocket::SocketState state) { Post(Event::Kind::State, state); });
    connect(m_socket, &QWebSocket::textMessageReceived, m_socket,
        [this](const QString& message) { Post(Event::Kind::Text, 0, message); });
    connect(m_socket, &QWebSocket::binaryMessageReceived, m_socket,
        [this](const QByteArray& message) { Post(Event::Kind::Binary, 0, {}, message); });
    // Decided here: the handshake goes on only if the errors are ignored before this returns.
    connect(m_socket, &QWebSocket::sslErrors, m_socket, [this](const QList<QSslError>& errors) {
        const QUrl url = m_socket->requestUrl();
        // A URL that names no port is matched against the pins as port 443.
        const bool accepted
            = core::AcceptPinnedSelfSigned(errors, url.host(), static_cast<quint16>(url.port(443)), m_pins, m_logInstance);
        for (const QSslError& error : errors)
            KLOG(m_logInstance, accepted ? kalvren::log::info : kalvren::log::error) << error.errorString();
        if (accepted) {
            m_socket->ignoreSslErrors(errors);
            KLOG(m_logInstance, kalvren::log::verbose) << "Ignore SSL errors: HostNameMismatch, SelfSignedCertificate";
        }
    });
}

void ServiceSocket::Open(const QUrl& url)
{
    QMetaObject::invokeMethod(m_socket, [socket = m_socket, url] { socket->open(url); }, Qt::QueuedConnection);
}

// The owner's count rises at once, the socket's only when the queued abort has run. After a first
// Abort m_aborts is 1, while events still stamped 0 are dropped by Deliver.
void ServiceSocket::Abort()
{
    ++m_aborts;
    QMetaObject::invokeMethod(
        m_socket,
        [this] {
            m_socket->abort();
            // Raised after the abort, so the disconnection it signals still carries the old count
            // and is dropped.
            ++m_socketAborts;
        },
        Qt::QueuedConnection);
}

void ServiceSocket::SendTextMessage(const QString& text)
{
    QMetaObject::invokeMethod(
        m_socket,
        [this, text] {
            // The socket returns a count of bytes, so the text is measured in UTF-8: "é" is one
            // QString unit but 2 bytes.
            if (m_socket->sendTextMessage(text) != text.toUtf8().size()) {
                KLOG(m_logInstance, kalvren::log::error) << "The message was not completely sent!";
            }
        },
        Qt::QueuedConnection);
}

void ServiceSocket::Post(Event::Kind kind, int code, QString text, QByteArray bytes)
{
    const std::lock_guard<std::mutex> lock(m_inboxMutex);
    m_inbox.push_back(Event { kind, m_socketAborts, code, std::move(text), std::move(bytes) });
    // One posted delivery serves any number of events; a new one is posted only after Deliver
    // found the inbox empty and cleared the flag.
    if (std::exchange(m_deliveryPosted, true))
        return;
    QMetaObject::invokeMethod(this, &ServiceSocket::Deliver, Qt::QueuedConnection);
}

void ServiceSocket::Deliver()
{
    QElapsedTimer turn;
    turn.start();
    for (;;) {
        Event event;
        {
            const std::lock_guard<std::mutex> lock(m_inboxMutex);
            if (m_inbox.empty()) {
                m_deliveryPosted = false;
                return;
            }
            // The flag stays set here, so Post does not add a second delivery beside this one.
            if (turn.elapsed() >= kServiceSocketTurnMs) {
                // Posted anew: the events and timers that wait now come first.
                QMetaObject::invokeMethod(this, &ServiceSocket::Deliver, Qt::QueuedConnection);
                return;
            }
            event = std::move(m_inbox.front());
            m_inbox.pop_front();
        }
        // Compared outside the lock and just before emitting, so an Abort made by the receiver of
        // one event also drops the later ones of that connection in the same turn.
        if (event.connection == m_aborts)
            Emit(event);
    }
}

// `code` holds the socket error or state as an int and is cast back according to the kind.
void ServiceSocket::Emit(const Event& event)
{
    switch (event.kind) {
    case Event::Kind::Connected:
        emit Connected();
        break;
    case Event::Kind::Disconnected:
        emit Disconnected();
        break;
    case Event::Kind::Error:
        emit ErrorOccurred(static_cast<QAbstractSocket::SocketError>(event.code));
        break;
    case Event::Kind::State:
        emit StateChanged(static_cast<QAbstractSocket::SocketState>(event.code));
        break;
    case Event::Kind::Text:
        emit TextMessageReceived(event.text);
        break;
    case Event::Kind::Binary:
        emit BinaryMessageReceived(event.bytes);
        break;
    }
}

} // namespace kalvren::orderservice
