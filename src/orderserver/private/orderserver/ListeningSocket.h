#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

class QTcpServer;

namespace kalvren::orderservice {

// Connections the kernel queues for the server before it accepts them. Qt's own listen queues
// only 50, so a burst of clients would have most of their connection attempts dropped and
// retried seconds later; the kernel caps it further at net.core.somaxconn.
constexpr int kListenBacklog = 4096;

// Makes `server` listen on `address`:`port` (0: a free port) as QTcpServer::listen does, its
// address reusable at once after a stop, but with kListenBacklog; QHostAddress::Any listens on
// IPv6 and IPv4 both. Nothing on success, else why it could not listen.
std::optional<QString> ListenWithDeepBacklog(QTcpServer& server, const QHostAddress& address, quint16 port);

} // namespace kalvren::orderservice
