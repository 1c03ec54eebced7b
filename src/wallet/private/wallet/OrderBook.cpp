#include "wallet/OrderBook.h"

#include "orderservice/OrderServiceClient.h"

namespace kalvren::wallet {

OrderBook::OrderBook(const orderservice::OrderServiceClient& client, QObject* parent)
    : QObject(parent), m_client(client)
{
    connect(&m_client, &orderservice::OrderServiceClient::OrdersListChanged, this, &OrderBook::Changed);
}

std::shared_ptr<const orderservice::order::Orders> OrderBook::SharedOrders() const { return m_client.SharedOrders(); }

std::string OrderBook::OwnMakerId() const { return m_client.NetworkIdentity().id; }

bool OrderBook::IsOwnOrder(const orderservice::order::OrderId& orderId) const { return m_client.IsMyOrder(orderId); }

} // namespace kalvren::wallet
