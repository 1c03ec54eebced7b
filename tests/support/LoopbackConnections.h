#pragma once

#include <QtGlobal>

#include <poll.h>

#include <chrono>
#include <vector>

namespace kalvren::test {

// Plain TCP connections to a loopback port, with neither a TLS nor a WebSocket handshake;
// closed with the object. Nothing here runs the event loop.
class LoopbackConnections {
public:
    LoopbackConnections() = default;
    LoopbackConnections(const LoopbackConnections&) = delete;
    LoopbackConnections& operator=(const LoopbackConnections&) = delete;
    ~LoopbackConnections();

    // Starts `count` more connections; false, with errno set, when one cannot be started.
    bool Open(quint16 port, int count);
    // Waits until the kernel has established them, which it does alone once their attempts are
    // queued; how many it established.
    int AwaitEstablished(std::chrono::milliseconds timeout);
    // Whether the server has closed every one of them: each reads its end, or was reset.
    bool AllClosedByPeer() const;
    // How many the server has closed.
    int ClosedByPeer() const;

private:
    std::vector<pollfd> m_connections;
};

} // namespace kalvren::test
