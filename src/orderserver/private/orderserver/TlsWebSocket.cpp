#include "orderserver/TlsWebSocket.h"

#include "common/Log.h"
#include "network/CloseCodeToString.h"
#include "orderserver/TlsServerContext.h"
#include "orderserver/WebSocketHandshake.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <variant>
#include <vector>

namespace kalvren::orderservice {
namespace {

constexpr auto kTlsWebSocketLog = log::OrderServiceServer;
// What one read takes from the session: a TLS record's worth.
constexpr int kReadChunkBytes = 16 * 1024;

std::pair<QHostAddress, quint16> PeerOf(int descriptor)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    QHostAddress host(reinterpret_cast<const sockaddr*>(&address));
    if (address.ss_family == AF_INET6)
        return { host, ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port) };
    return { host, ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port) };
}

void PrepareSocket(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
    // Updates are small frames that should leave at once, not wait for the last one's ack.
    const int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

TlsWebSocket::TlsWebSocket(int descriptor, std::atomic<std::size_t>& openSockets,
    std::shared_ptr<const TlsServerContext> context, qint64 maxMessageBytes, QObject* parent)
    : QObject(parent)
    , m_descriptor(descriptor)
    , m_openSockets(openSockets)
    , m_context(std::move(context))
    , m_session(nullptr)
    , m_readNotifier(new QSocketNotifier(descriptor, QSocketNotifier::Read, this))
    , m_writeNotifier(new QSocketNotifier(descriptor, QSocketNotifier::Write, this))
    , m_reader(maxMessageBytes, maxMessageBytes)
{
    PrepareSocket(descriptor);
    std::tie(m_peerAddress, m_peerPort) = PeerOf(descriptor);
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TlsWebSocket::OnReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TlsWebSocket::OnWritable);
    m_session = m_context->NewSession(descriptor);
    StartTimer(kHandshakeTimeoutMs);
    if (!m_session) {
        KLOG(kTlsWebSocketLog, log::error) << "No TLS session for " << m_peerAddress.toString();
        Finish(false);
    }
}

TlsWebSocket::~TlsWebSocket()
{
    if (m_state != State::Closed) {
        m_state = State::Closed;
        m_readNotifier->setEnabled(false);
        m_writeNotifier->setEnabled(false);
        CloseDescriptor();
    }
    SSL_free(m_session);
}

void TlsWebSocket::CloseDescriptor()
{
    ::close(m_descriptor);
    --m_openSockets;
}

void TlsWebSocket::SendText(const QString& text)
{
    SendFrame(websocket::EncodeFrame(websocket::Opcode::Text, text.toUtf8()));
}

void TlsWebSocket::SendFrame(const QByteArray& frame)
{
    if (m_state == State::Open)
        Queue(frame);
}

void TlsWebSocket::Ping(const QByteArray& payload)
{
    SendFrame(websocket::EncodeFrame(websocket::Opcode::Ping, payload));
}

void TlsWebSocket::Close(quint16 code, const QString& reason)
{
    if (m_state == State::TlsHandshake || m_state == State::Upgrading) {
        Finish(false);
        return;
    }
    if (m_state != State::Open)
        return;
    m_state = State::Closing;
    StartTimer(kCloseTimeoutMs);
    Queue(websocket::EncodeClose(code, reason));
}

void TlsWebSocket::Abort()
{
    Finish(false);
}

void TlsWebSocket::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerId)
        return;
    if (m_state == State::TlsHandshake || m_state == State::Upgrading) {
        KLOG(kTlsWebSocketLog, log::verbose) << "Handshake timed out: " << m_peerAddress.toString();
    }
    Finish(false);
}

void TlsWebSocket::StartTimer(int milliseconds)
{
    if (m_timerId != 0)
        killTimer(m_timerId);
    m_timerId = startTimer(milliseconds);
}

bool TlsWebSocket::Reading() const
{
    return m_state == State::Upgrading || m_state == State::Open || m_state == State::Closing;
}

void TlsWebSocket::OnReadable()
{
    if (m_state == State::TlsHandshake) {
        Handshake();
        return;
    }
    ReadAvailable();
    // A write may have waited for the session to read.
    if (!m_out.isEmpty())
        Flush();
}

void TlsWebSocket::OnWritable()
{
    m_writeNotifier->setEnabled(false);
    if (m_state == State::TlsHandshake) {
        Handshake();
        return;
    }
    Flush();
    // A read may have waited for the session to write (a key update).
    if (Reading()) {
        m_readNotifier->setEnabled(true);
        ReadAvailable();
    }
}

void TlsWebSocket::Handshake()
{
    ERR_clear_error();
    const int result = SSL_do_handshake(m_session);
    if (result == 1) {
        m_state = State::Upgrading;
        ReadAvailable();
        return;
    }
    switch (SSL_get_error(m_session, result)) {
    case SSL_ERROR_WANT_READ:
        return;
    case SSL_ERROR_WANT_WRITE:
        m_writeNotifier->setEnabled(true);
        return;
    default:
        KLOG(kTlsWebSocketLog, log::verbose) << "TLS handshake failed: " << m_peerAddress.toString() << ": "
                                 << ERR_reason_error_string(ERR_peek_error());
        Finish(false);
    }
}

void TlsWebSocket::ContinueLater()
{
    if (m_continuing)
        return;
    m_continuing = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_continuing = false;
            if (Reading() && m_readNotifier->isEnabled())
                ReadAvailable();
        },
        Qt::QueuedConnection);
}

void TlsWebSocket::ReadAvailable()
{
    char buffer[kReadChunkBytes];
    int taken = 0;
    while (Reading()) {
        // The session may hold bytes the socket no longer shows: a later turn reads them.
        if (taken >= kReadBytesPerTurn) {
            ContinueLater();
            return;
        }
        ERR_clear_error();
        const int received = SSL_read(m_session, buffer, sizeof buffer);
        if (received > 0) {
            taken += received;
            Take(buffer, received);
            continue;
        }
        switch (SSL_get_error(m_session, received)) {
        case SSL_ERROR_WANT_READ:
            return;
        case SSL_ERROR_WANT_WRITE:
            // The socket stays unread until it takes the session's bytes.
            m_readNotifier->setEnabled(false);
            m_writeNotifier->setEnabled(true);
            return;
        default:
            // The peer's close_notify, its socket closed, or a broken record.
            Finish(false);
            return;
        }
    }
}

void TlsWebSocket::Take(const char* data, int size)
{
    if (m_state == State::Upgrading)
        TakeRequestHead(data, size);
    else
        TakeFrames(data, size);
}

void TlsWebSocket::TakeRequestHead(const char* data, int size)
{
    m_head.append(data, size);
    const int end = websocket::RequestHeadEnd(m_head);
    if (end < 0 && m_head.size() <= websocket::kMaxRequestHeadBytes)
        return;
    const QByteArray head = std::exchange(m_head, {});
    // Without its end, the head is refused for its length.
    const auto request = websocket::ParseUpgradeRequest(end < 0 ? head : head.left(end));
    if (const auto* refusal = std::get_if<QString>(&request)) {
        KLOG(kTlsWebSocketLog, log::warning) << "WebSocket handshake refused from " << m_peerAddress.toString() << ": "
                                 << *refusal;
        Queue(websocket::RefusalAnswer());
        EndAfterFlush();
        return;
    }
    const auto& upgrade = std::get<websocket::UpgradeRequest>(request);
    m_origin = upgrade.origin;
    Queue(websocket::UpgradeAnswer(upgrade.key));
    if (m_state != State::Upgrading)
        return;
    m_state = State::Open;
    killTimer(std::exchange(m_timerId, 0));
    const QPointer<TlsWebSocket> alive(this);
    emit Opened();
    // Frames may have come right behind the head.
    if (alive && m_state == State::Open && head.size() > end)
        TakeFrames(head.constData() + end, head.size() - end);
}

void TlsWebSocket::TakeFrames(const char* data, int size)
{
    std::vector<websocket::Message> messages;
    const auto violation = m_reader.Feed(data, size, messages);
    const QPointer<TlsWebSocket> alive(this);
    for (websocket::Message& message : messages) {
        if (!alive || !Reading())
            return;
        using Kind = websocket::Message::Kind;
        switch (message.kind) {
        case Kind::Close:
            OnPeerClose(message);
            return;
        case Kind::Ping:
            if (m_state == State::Open)
                Queue(websocket::EncodeFrame(websocket::Opcode::Pong, message.payload));
            break;
        case Kind::Pong:
            emit Pong(message.payload);
            break;
        case Kind::Text:
            if (m_state == State::Open)
                emit TextMessage(message.payload);
            break;
        case Kind::Binary:
            if (m_state == State::Open)
                emit BinaryMessage(message.payload);
            break;
        }
    }
    if (!violation || !alive || !Reading())
        return;
    m_endReason = QStringLiteral("%1: %2").arg(
        core::CloseCodeToString(static_cast<QWebSocketProtocol::CloseCode>(violation->closeCode)), violation->reason);
    if (m_state == State::Open)
        Queue(websocket::EncodeClose(violation->closeCode, violation->reason));
    EndAfterFlush();
}

void TlsWebSocket::OnPeerClose(const websocket::Message& close)
{
    // Answered with its own code; a close without one is answered without one.
    if (m_state == State::Open)
        Queue(websocket::EncodeClose(close.closeCode, QString()));
    EndAfterFlush();
}

void TlsWebSocket::Queue(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    m_out.append(bytes);
    // Behind bytes that wait, these wait too.
    if (m_out.size() == 1)
        Flush();
}

void TlsWebSocket::Flush()
{
    if (m_state == State::TlsHandshake || m_state == State::Closed)
        return;
    while (!m_out.isEmpty()) {
        const QByteArray& next = m_out.first();
        const int size = static_cast<int>(std::min<qint64>(next.size() - m_outOffset, INT_MAX));
        ERR_clear_error();
        const int written = SSL_write(m_session, next.constData() + m_outOffset, size);
        if (written > 0) {
            m_outOffset += written;
            if (m_outOffset == next.size()) {
                m_out.removeFirst();
                m_outOffset = 0;
            }
            continue;
        }
        switch (SSL_get_error(m_session, written)) {
        case SSL_ERROR_WANT_WRITE:
            m_writeNotifier->setEnabled(true);
            return;
        case SSL_ERROR_WANT_READ:
            // The session reads first; the read notifier brings it back here.
            return;
        default:
            Finish(false);
            return;
        }
    }
    m_out = {};
    if (m_state == State::Draining)
        Finish(true);
}

void TlsWebSocket::EndAfterFlush()
{
    if (m_state == State::Closed)
        return;
    if (m_state != State::Draining) {
        m_state = State::Draining;
        // Nothing more is read: the socket would keep waking the loop.
        m_readNotifier->setEnabled(false);
        StartTimer(kCloseTimeoutMs);
    }
    if (m_out.isEmpty())
        Finish(true);
}

void TlsWebSocket::Finish(bool notifyPeer)
{
    if (m_state == State::Closed)
        return;
    const bool established = m_state != State::TlsHandshake;
    m_state = State::Closed;
    if (m_timerId != 0)
        killTimer(std::exchange(m_timerId, 0));
    if (notifyPeer && established && m_session) {
        // Best effort: the socket is closed right after, whatever the peer does.
        ERR_clear_error();
        SSL_shutdown(m_session);
    }
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    CloseDescriptor();
    // The session's buffers go now, not when the connection is deleted: when thousands of
    // clients leave at once, each would otherwise hold the read buffer it took to see the end.
    SSL_free(std::exchange(m_session, nullptr));
    m_out = {};
    m_head = {};
    // Never inside a send: the sender may be walking its list of connections.
    QMetaObject::invokeMethod(this, [this] { emit Disconnected(); }, Qt::QueuedConnection);
}

} // namespace kalvren::orderservice
