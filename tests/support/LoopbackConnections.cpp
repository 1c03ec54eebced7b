/*
 * Opens raw non-blocking sockets to a loopback port and tracks them in one pollfd list, which
 * serves both as the poll set and as the list of descriptors to close. Open starts the connects,
 * AwaitEstablished polls for their completion, and the closed-by-peer queries probe each socket
 * without waiting.
 */
#include "support/LoopbackConnections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kalvren::test {

LoopbackConnections::~LoopbackConnections()
{
    for (const pollfd& connection : m_connections)
        ::close(connection.fd);
}

bool LoopbackConnections::Open(quint16 port, int count)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptor < 0)
            return false;
        // Stored before connecting, so the destructor closes the descriptor even when connect
        // fails.
        m_connections.push_back({ descriptor, POLLOUT, 0 });
        // A non-blocking connect normally reports EINPROGRESS, which means the attempt is under
        // way.
        if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            && errno != EINPROGRESS)
            return false;
    }
    return true;
}

int LoopbackConnections::AwaitEstablished(std::chrono::milliseconds timeout)
{
    int established = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (established < static_cast<int>(m_connections.size()) && std::chrono::steady_clock::now() < deadline) {
        // Polls in slices of at most 100 ms so that the deadline is looked at again between them.
        if (::poll(m_connections.data(), m_connections.size(), 100) < 0)
            break;
        established = 0;
        for (pollfd& connection : m_connections) {
            if (connection.revents & POLLOUT) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error == 0)
                    connection.events = 0;
            }
            // Zero events marks a connection already found established; it stays in the list and
            // is counted afresh each round.
            if (connection.events == 0)
                ++established;
        }
    }
    return established;
}

int LoopbackConnections::ClosedByPeer() const
{
    return static_cast<int>(std::count_if(m_connections.begin(), m_connections.end(), [](const pollfd& connection) {
        char byte = 0;
        // Peeking leaves data in place. Zero means end of stream, while EAGAIN means the
        // connection is open with nothing to read.
        const auto received = ::recv(connection.fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        return received == 0 || (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }));
}

bool LoopbackConnections::AllClosedByPeer() const
{
    return ClosedByPeer() == static_cast<int>(m_connections.size());
}

} // namespace kalvren::test
