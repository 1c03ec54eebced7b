#pragma once

#include <QHostAddress>

#include <cstddef>
#include <string>

namespace kalvren::config {

// What one client may take of the order-book server. A request beyond a limit is refused with
// an error response and one log line; a connection beyond a limit is closed at its handshake,
// or as it is accepted when even the sockets for handshakes are taken.
struct ServerLimits {
    // Orders an identity holds in the book, whatever their state.
    std::size_t open_orders_per_identity = 100;
    // Orders of one "add_orders" request.
    std::size_t orders_per_request = 20;
    std::size_t connections_per_identity = 4;
    std::size_t connections = 5000;
    // Frames, or bytes of frames, beyond these in a second are dropped; a connection that keeps
    // sending beyond them for a few seconds in a row is closed.
    std::size_t frames_per_second = 50;
    std::size_t bytes_per_second = 4 * 1024 * 1024;
    // Bytes of the frames received and not yet handled, of all connections; a quarter of it
    // for one connection. Frames beyond it are refused.
    std::size_t queued_bytes = 64 * 1024 * 1024;
};

// Where the order-book server listens: its secure WebSocket server and its metrics endpoint;
// and what its clients may take of it.
struct NetworkServerConfig {
    QHostAddress listen_address;
    quint16 listen_port = 0;
    // UTF-8; an empty host or port 0 leaves the metrics endpoint off.
    std::string metrics_host;
    quint16 metrics_port = 0;
    ServerLimits limits;
};

} // namespace kalvren::config
