/*
 * Turns an address and port into a listening descriptor, in the order the socket calls need: fill
 * in the address, create the socket, set its options, bind, listen. A step that fails returns its
 * message instead, and closes the descriptor first if there is one.
 */
#include "orderserver/ListeningSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <variant>

namespace kalvren::orderservice {
namespace {

QString SystemError(const char* call)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

std::variant<int, QString> OpenListeningSocket(const QHostAddress& address, quint16 port)
{
    sockaddr_storage storage {};
    socklen_t length = 0;
    // Any has a protocol value of its own, neither IPv4 nor IPv6, so this flag is what leads it
    // into the IPv6 branch.
    const bool dualStack = address == QHostAddress(QHostAddress::Any);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        // Qt gives the IPv4 address in host byte order, hence htonl; the IPv6 bytes are already in
        // network order and are copied.
        ipv4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol || dualStack) {
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        static_assert(sizeof bytes == sizeof ipv6->sin6_addr);
        std::memcpy(&ipv6->sin6_addr, &bytes, sizeof bytes);
        ipv6->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof(sockaddr_in6);
    } else {
        return QStringLiteral("no IP address to listen on: ") + address.toString();
    }

    const int descriptor = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return SystemError("socket");
    const int on = 1;
    const int off = 0;
    // Both options have to be set before bind, which is where they matter.
    if (::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || (dualStack && ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)) {
        // Built before close, which may change errno.
        const QString error = SystemError("setsockopt");
        ::close(descriptor);
        return error;
    }
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
        const QString error = SystemError("bind");
        ::close(descriptor);
        return error;
    }
    if (::listen(descriptor, kListenBacklog) != 0) {
        const QString error = SystemError("listen");
        ::close(descriptor);
        return error;
    }
    return descriptor;
}

} // namespace kalvren::orderservice
