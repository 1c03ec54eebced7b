#include "orderserver/DescriptorBudget.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace kalvren::orderservice {
namespace {

// One socket in this many is kept for refusals, up to a number that refuses any burst quickly
// enough: each refused handshake is over within moments.
constexpr std::size_t kRefusalShare = 8;
constexpr std::size_t kMostRefusalSockets = 256;

} // namespace

std::size_t SocketsFor(std::size_t connections)
{
    return connections + std::clamp<std::size_t>(connections / kRefusalShare, 1, kMostRefusalSockets);
}

std::size_t ConnectionsWithin(std::size_t descriptors)
{
    if (descriptors <= kOwnDescriptors + 1)
        return 0;
    const std::size_t sockets = descriptors - kOwnDescriptors;
    // Near the largest count whose sockets fit, then onto it: SocketsFor grows with the count.
    const bool fullRefusalSockets = sockets >= (kRefusalShare + 1) * kMostRefusalSockets;
    std::size_t connections
        = fullRefusalSockets ? sockets - kMostRefusalSockets : sockets * kRefusalShare / (kRefusalShare + 1);
    while (connections > 0 && SocketsFor(connections) > sockets)
        --connections;
    while (SocketsFor(connections + 1) <= sockets)
        ++connections;
    return connections;
}

std::size_t RaiseDescriptorLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<int>::max();
    return static_cast<std::size_t>(limit.rlim_cur);
}

} // namespace kalvren::orderservice
