#pragma once

#include "orderservice/Order.h"

#include <QObject>

#include <memory>
#include <string>

namespace kalvren::orderservice {
class OrderServiceClient;
}

namespace kalvren::wallet {

// The order book as the screens list it: the book the client keeps, shared and never copied
// whole, and which of its orders are ours. The trading desk hands one out (TradingDesk::GetBook).
//
// Lives on the client's thread (the GUI thread): every call runs there and Changed is emitted
// there. No call throws.
class OrderBook : public QObject {
    Q_OBJECT

public:
    // `client` must outlive the book.
    explicit OrderBook(const orderservice::OrderServiceClient& client, QObject* parent = nullptr);

    // The book in arrival order as it is now, shared and never changed: later changes go to a
    // book of the client's own. For reading on another thread; hold it no longer than that takes.
    // Never null; empty while the connection is down.
    std::shared_ptr<const orderservice::order::Orders> SharedOrders() const;
    // The public identity the book names this installation by as a maker.
    std::string OwnMakerId() const;
    // Whether `orderId` is an order of ours.
    bool IsOwnOrder(const orderservice::order::OrderId& orderId) const;

signals:
    // The book changed; SharedOrders tells how it is now.
    void Changed();

private:
    const orderservice::OrderServiceClient& m_client;
};

} // namespace kalvren::wallet
