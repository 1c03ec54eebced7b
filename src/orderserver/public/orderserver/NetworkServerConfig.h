#pragma once

#include <QHostAddress>

#include <string>

namespace kalvren::config {

// Where the order-book server listens: its secure WebSocket server and its metrics endpoint.
struct NetworkServerConfig {
    QHostAddress listen_address;
    quint16 listen_port = 0;
    // UTF-8; an empty host or port 0 leaves the metrics endpoint off.
    std::string metrics_host;
    quint16 metrics_port = 0;
};

} // namespace kalvren::config
