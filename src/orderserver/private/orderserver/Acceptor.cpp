/*
 * Accepts connections on a listening socket from the Qt event loop and hands each descriptor to a
 * callback, or closes it at once when the shared count of open sockets has reached the capacity.
 * That count is only raised here, never lowered. Lack of descriptors or an unexpected accept error
 * switches the notifier off, and a timer with a growing delay switches it on again. A spare
 * descriptor is kept open so that waiting connections can still be taken and closed when no other
 * is left.
 */
#include "orderserver/Acceptor.h"

#include "common/Log.h"
#include "orderserver/ListeningSocket.h"
#include "orderserver/RunLog.h"

#include <QSocketNotifier>
#include <QTimerEvent>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <variant>

namespace kalvren::orderservice {
namespace {

constexpr auto kAcceptorLog = log::OrderServiceServer;
// Connections taken in one turn of the event loop; the rest wait for the next.
constexpr int kAcceptsPerTurn = 256;

int OpenSpare()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

int AcceptOne(int listening)
{
    // The flags apply to the accepted socket only. The accept loops end on EAGAIN, so the
    // listening socket must itself be non-blocking.
    return ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

} // namespace

Acceptor::Acceptor(std::atomic<std::size_t>& openSockets, std::size_t capacity, std::function<void(int)> take,
    RunLog& runs, QObject* parent)
    : QObject(parent), m_openSockets(openSockets), m_capacity(capacity), m_take(std::move(take)), m_runs(runs)
{
}

Acceptor::~Acceptor()
{
    Close();
}

std::optional<QString> Acceptor::Listen(const QHostAddress& address, quint16 port)
{
    // Closing first lets a second call replace the earlier socket; if opening then fails, the
    // acceptor stays closed.
    Close();
    auto opened = OpenListeningSocket(address, port);
    if (const auto* error = std::get_if<QString>(&opened))
        return *error;
    m_descriptor = std::get<int>(opened);
    m_spare = OpenSpare();
    m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Acceptor::AcceptPending);
    return std::nullopt;
}

void Acceptor::Close()
{
    if (m_retryTimer != 0)
        killTimer(std::exchange(m_retryTimer, 0));
    // The notifier goes before its descriptor is closed, so it never watches a number the system
    // may have given to something else.
    delete std::exchange(m_notifier, nullptr);
    if (m_descriptor >= 0)
        ::close(std::exchange(m_descriptor, -1));
    if (m_spare >= 0)
        ::close(std::exchange(m_spare, -1));
    m_outOfDescriptors = false;
    m_retryMs = kFirstRetryMs;
}

quint16 Acceptor::Port() const
{
    if (m_descriptor < 0)
        return 0;
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    // Asks the system for the bound port, which also gives the real number when the socket was
    // bound to port 0.
    if (::getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

void Acceptor::AcceptPending()
{
    for (int turn = 0; turn < kAcceptsPerTurn; ++turn) {
        const int descriptor = AcceptOne(m_descriptor);
        if (descriptor < 0) {
            switch (errno) {
            case EINTR:
            case ECONNABORTED:
                continue;
            case EAGAIN:
                return;
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                ShedWithoutDescriptors(errno);
                return;
            default:
                KLOG(kAcceptorLog, log::error) << "Socket server accept error = " << std::strerror(errno);
                Pause();
                return;
            }
        }
        if (m_outOfDescriptors) {
            m_outOfDescriptors = false;
            m_retryMs = kFirstRetryMs;
            KLOG(kAcceptorLog, log::warning) << "Descriptors free again: accepting connections";
        }
        // An earlier attempt to reopen the spare may have failed, so each successful accept tries
        // again.
        if (m_spare < 0)
            m_spare = OpenSpare();
        if (m_openSockets.load() >= m_capacity) {
            RefuseOverCapacity(descriptor);
            continue;
        }
        // Counted before the hand-over, so the next pass already compares the capacity with this
        // socket included.
        ++m_openSockets;
        m_take(descriptor);
    }
}

void Acceptor::RefuseOverCapacity(int descriptor)
{
    ::close(descriptor);
    m_runs.Note(QString::fromLatin1(kRefusedAtCapacity),
        QStringLiteral("Connections refused: %1 sockets are open, the most the server keeps").arg(m_capacity));
}

void Acceptor::ShedWithoutDescriptors(int error)
{
    m_outOfDescriptors = true;
    const QString line = QStringLiteral("Connections refused: no descriptor for them (%1); accepting again once one frees")
                             .arg(QString::fromLocal8Bit(std::strerror(error)));
    if (m_spare >= 0)
        ::close(std::exchange(m_spare, -1));
    // The spare's number lets each waiting connection be accepted, and closed at once.
    for (int turn = 0; turn < kAcceptsPerTurn; ++turn) {
        const int descriptor = AcceptOne(m_descriptor);
        // An interrupted or aborted accept only uses up a turn; any other failure, such as an
        // empty backlog, ends the shedding.
        if (descriptor < 0 && errno != EINTR && errno != ECONNABORTED)
            break;
        if (descriptor >= 0) {
            ::close(descriptor);
            m_runs.Note(QStringLiteral("Connections refused without descriptors"), line);
        }
    }
    m_spare = OpenSpare();
    Pause();
}

void Acceptor::Pause()
{
    if (!m_notifier)
        return;
    // A waiting connection keeps the listening socket readable, so an enabled notifier would fire
    // again at once and spin the event loop.
    m_notifier->setEnabled(false);
    if (m_retryTimer == 0)
        m_retryTimer = startTimer(m_retryMs);
    // The timer just started keeps the old delay; the doubled one, capped at kLastRetryMs, serves
    // the next pause.
    m_retryMs = std::min(m_retryMs * 2, kLastRetryMs);
}

void Acceptor::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_retryTimer)
        return;
    // Qt timers repeat, so this one is killed after one shot; the zeroed id lets the next Pause
    // start another.
    killTimer(std::exchange(m_retryTimer, 0));
    Resume();
}

void Acceptor::Resume()
{
    if (m_notifier)
        m_notifier->setEnabled(true);
}

} // namespace kalvren::orderservice
