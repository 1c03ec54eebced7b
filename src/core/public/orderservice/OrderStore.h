#pragma once

#include "orderservice/Order.h"

#include <optional>
#include <string>

namespace kalvren::orderservice {

// Where the order-service client keeps this installation's own orders and finds the orders of
// its unfinished swaps, so that the service can be told them again after a restart. The owner
// of the client provides it; the client itself knows no storage.
class OrderStore {
public:
    virtual ~OrderStore() = default;

    // The client calls every function below on a thread of its own, one call at a time, in the
    // order it asked them, so a load sees every write asked before it; the client's destruction
    // waits for them. An implementation may block on the disk.

    // Keeps `order` (an own order the book announced), replacing the one of the same id.
    // False when it was not kept.
    virtual bool SaveOrder(const order::Order& order) const = 0;
    // Forgets the order `orderId` of `owner`; false when that failed.
    virtual bool DeleteOrder(const order::OrderId& orderId, const std::string& owner) const = 0;

    // Nothing when the stored orders could not be read.
    // Every kept order of `owner`.
    virtual std::optional<order::Orders> LoadOrders(const std::string& owner) const = 0;
    // The orders of the unfinished swaps that `owner` makes.
    virtual std::optional<order::Orders> LoadSwappingOrders(const std::string& owner) const = 0;
};

} // namespace kalvren::orderservice
