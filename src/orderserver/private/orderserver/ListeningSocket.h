#pragma once

#include <QHostAddress>
#include <QString>

#include <variant>

namespace kalvren::orderservice {

// Connections the kernel queues for the server before it accepts them. Qt's own listen queues
// only 50, so a burst of clients would have most of their connection attempts dropped and
// retried seconds later; the kernel caps it further at net.core.somaxconn.
constexpr int kListenBacklog = 4096;

// A non-blocking socket listening on `address`:`port` (0: a free port) with kListenBacklog, its
// address reusable at once after a stop; QHostAddress::Any listens on IPv6 and IPv4 both. Its
// descriptor, which the caller closes, or why it could not listen.
std::variant<int, QString> OpenListeningSocket(const QHostAddress& address, quint16 port);

} // namespace kalvren::orderservice
