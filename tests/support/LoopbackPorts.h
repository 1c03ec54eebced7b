#pragma once

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace kalvren::test {

// `count` distinct TCP ports on 127.0.0.1 that were free a moment ago, for programs that
// must be told their ports before they start (tor), or a test that leaves a port unserved for a
// while. They lie below the system's range of ports for outgoing connections, so that no
// connection of another program takes one meanwhile: only a program that binds it can.
inline std::vector<std::uint16_t> FreeLoopbackPorts(std::size_t count)
{
    int ephemeralFloor = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        const int floor = QString::fromLatin1(range.readAll()).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).value(0).toInt();
        if (floor > 12000)
            ephemeralFloor = floor;
    }
    std::mt19937 random(std::random_device {}());
    std::uniform_int_distribution<int> pick(10000, ephemeralFloor - 1);
    std::vector<std::unique_ptr<QTcpServer>> holders;
    std::vector<std::uint16_t> ports;
    while (ports.size() < count) {
        auto holder = std::make_unique<QTcpServer>();
        if (!holder->listen(QHostAddress::LocalHost, static_cast<quint16>(pick(random))))
            continue;
        ports.push_back(holder->serverPort());
        holders.push_back(std::move(holder));
    }
    return ports;
}

} // namespace kalvren::test
