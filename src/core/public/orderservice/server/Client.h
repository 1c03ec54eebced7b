#pragma once

#include "orderservice/Order.h"

#include <QHash>
#include <QUuid>

#include <cstddef>
#include <cstdint>

namespace kalvren::orderservice {

// One client identity of the order-book server: how many open connections carry it, and the
// orders it placed or loaded, in arrival order. The book is the union of these lists.
struct Client {
    std::uint64_t connection_count = 0;
    order::Orders orders;
};

struct UuidHash {
    std::size_t operator()(const QUuid& uuid) const { return qHash(uuid, 0); }
};

} // namespace kalvren::orderservice
