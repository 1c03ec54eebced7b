#pragma once

#include <QHostAddress>
#include <QTcpServer>

#include <cstdint>
#include <vector>

namespace kalvren::test {

// `count` distinct TCP ports on 127.0.0.1 that were free a moment ago, for programs that
// must be told their ports before they start (tor).
inline std::vector<std::uint16_t> FreeLoopbackPorts(std::size_t count)
{
    std::vector<QTcpServer*> holders;
    std::vector<std::uint16_t> ports;
    for (std::size_t i = 0; i < count; ++i) {
        auto* holder = new QTcpServer;
        holder->listen(QHostAddress::LocalHost, 0);
        ports.push_back(holder->serverPort());
        holders.push_back(holder);
    }
    for (QTcpServer* holder : holders)
        delete holder;
    return ports;
}

} // namespace kalvren::test
