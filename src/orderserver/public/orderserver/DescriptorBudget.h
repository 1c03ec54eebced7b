#pragma once

#include <cstddef>

namespace kalvren::orderservice {

// Descriptors the server keeps for itself beside its clients' sockets: the event loops of its
// threads, its log files, the statistics database, the metrics endpoint and its requests, the
// listening socket and the spare descriptor that lets it refuse a connection when it has none.
inline constexpr std::size_t kOwnDescriptors = 48;

// The sockets the server keeps open at most for `connections`: the connections themselves and
// room for the handshakes of connections it goes on to refuse with their reason. Connections
// beyond it are closed as they are accepted.
std::size_t SocketsFor(std::size_t connections);

// The most connections whose sockets (SocketsFor) fit within `descriptors` beside the server's
// own; 0 when none do.
std::size_t ConnectionsWithin(std::size_t descriptors);

// Raises the process's soft limit of open descriptors to its hard limit; the soft limit after.
std::size_t RaiseDescriptorLimit();

} // namespace kalvren::orderservice
