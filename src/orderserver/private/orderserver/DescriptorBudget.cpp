#include "orderserver/DescriptorBudget.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace kalvren::orderservice {
namespace {

// One socket in this many is kept for refusals.
constexpr std::size_t kRefusalShare = 8;

} // namespace

std::size_t SocketsFor(std::size_t connections)
{
    return connections + std::max<std::size_t>(1, connections / kRefusalShare);
}

std::size_t ConnectionsWithin(std::size_t descriptors)
{
    if (descriptors <= kOwnDescriptors + 1)
        return 0;
    const std::size_t sockets = descriptors - kOwnDescriptors;
    // The largest count whose sockets fit: SocketsFor grows by at most 2 per connection more.
    std::size_t connections = sockets * kRefusalShare / (kRefusalShare + 1);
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
