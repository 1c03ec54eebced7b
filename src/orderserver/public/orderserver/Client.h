#pragma once

#include "orderservice/Order.h"

#include <QHash>
#include <QUuid>

#include <cstddef>
#include <cstdint>

namespace kalvren::orderservice {

// One client identity of the order-book server: how many open connections carry it, how many
// answers to its "client_data" requests are due, and the orders it placed or loaded, in arrival
// order. The book is the union of these lists.
struct Client {
    std::uint64_t connection_count = 0;
    // Answers to the server's "client_data" requests still to come; only these open the exchange.
    std::uint64_t awaited_client_data = 0;
    order::Orders orders;
};

struct UuidHash {
    std::size_t operator()(const QUuid& uuid) const { return qHash(uuid, 0); }
};

} // namespace kalvren::orderservice
