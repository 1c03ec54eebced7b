#include "database/DatabaseOrderStore.h"

#include "common/Log.h"
#include "database/KalvrenDatabase.h"
#include "swaps/Swap.h"

namespace kalvren::core::database {
namespace {

constexpr auto kDatabaseOrderStoreLog = kalvren::log::Database;

} // namespace

bool DatabaseOrderStore::SaveOrder(const orderservice::order::Order& order) const
{
    if (KalvrenDatabase().AddUpdateOrder(order))
        return true;
    KLOG(kDatabaseOrderStoreLog, kalvren::log::error) << "Failed to save or update order in database table!";
    return false;
}

bool DatabaseOrderStore::DeleteOrder(const orderservice::order::OrderId& orderId, const std::string& owner) const
{
    if (KalvrenDatabase().DeleteOrder(orderId, owner))
        return true;
    KLOG(kDatabaseOrderStoreLog, kalvren::log::error) << "Failed to delete order from database table!";
    return false;
}

std::optional<orderservice::order::Orders> DatabaseOrderStore::LoadOrders(const std::string& owner) const
{
    std::optional<orderservice::order::Orders> stored;
    if (!KalvrenDatabase().GetAllOrders(stored, owner)) {
        KLOG(kDatabaseOrderStoreLog, kalvren::log::error) << "Failed to load all orders from orders database table!";
    }
    return stored;
}

std::optional<orderservice::order::Orders> DatabaseOrderStore::LoadSwappingOrders(const std::string& owner) const
{
    std::optional<std::vector<peertopeer::Swap>> stored;
    if (!KalvrenDatabase().GetAllSwaps(stored, owner)) {
        KLOG(kDatabaseOrderStoreLog, kalvren::log::error) << "Failed to load all swaps from swaps database table!";
    }
    if (!stored)
        return std::nullopt;
    orderservice::order::Orders swapping;
    for (const peertopeer::Swap& swap : *stored) {
        if (!swap.IsFinishedState() && swap.is_accepted && swap.is_swapping && swap.maker.id == owner)
            swapping.push_back(static_cast<const orderservice::order::Order&>(swap));
    }
    return swapping;
}

} // namespace kalvren::core::database
