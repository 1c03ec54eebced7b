#pragma once

#include "orderservice/OrderStore.h"

namespace kalvren::core::database {

// The order-service client's store in the local database: own orders in the orders table,
// and the orders of unfinished swaps read from the swaps table. Failures are logged to the
// database log. Holds nothing, so any thread may use it.
class DatabaseOrderStore : public orderservice::OrderStore {
public:
    bool SaveOrder(const orderservice::order::Order& order) const override;
    bool DeleteOrder(const orderservice::order::OrderId& orderId, const std::string& owner) const override;
    std::optional<orderservice::order::Orders> LoadOrders(const std::string& owner) const override;
    std::optional<orderservice::order::Orders> LoadSwappingOrders(const std::string& owner) const override;
};

} // namespace kalvren::core::database
