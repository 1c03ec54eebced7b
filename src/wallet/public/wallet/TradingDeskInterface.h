#pragma once

#include "orderservice/Order.h"
#include "wallet/OrderBook.h"

#include <QObject>

namespace kalvren::wallet {

// What the screens see of the trading desk (wallet/TradingDesk.h, which the wallet makes): where
// the user places orders, withdraws them and approves the accepts of its own, each approval
// only after the swap-ability check passed, with the book as the screens list it. The orders of
// others are accepted through the accept handshake (wallet/AcceptHandshakeInterface.h).
//
// Lives on the thread of the order book's client (the GUI thread): every call runs there, every
// signal is emitted there. A call that runs a check returns at once. No call throws.
class TradingDeskInterface : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Places the order with this installation as its maker; the book announces it with
    // OrderCreated. Nothing is sent while the client is not connected.
    virtual void PlaceOrder(const orderservice::order::Order& order) = 0;
    // Approves the accept of our own order `orderId` as maker once the check passed. False, and
    // nothing happens, when the book shows no accept of an own order by that id. When the check
    // fails, or the accept was withdrawn or went to another taker meanwhile, nothing is sent and
    // NotSwappable tells it.
    virtual bool ApproveAccept(const orderservice::order::OrderId& orderId) = 0;
    // Withdraws our own order `orderId` from the book; nothing is sent while the client is not
    // connected.
    virtual void RevokeOrder(const orderservice::order::OrderId& orderId) = 0;

    // The book as the screens list it; the desk's, for as long as the desk lives.
    virtual const OrderBook& GetBook() const = 0;
    // Whether the book's connection is up.
    virtual bool BookConnected() const = 0;
    // Whether `orderId` is an order of ours.
    virtual bool IsOwnOrder(const orderservice::order::OrderId& orderId) const = 0;
    // Whether the book shows an order of ours that nobody accepted yet.
    virtual bool HasOpenOwnOrders() const = 0;

signals:
    void Connected();
    void Disconnected();
    // The book announced a new order.
    void OrderCreated(const kalvren::orderservice::order::Order& order);
    // A taker accepted our own order: ApproveAccept may follow.
    void OrderAccepted(const kalvren::orderservice::order::Order& order);
    // The maker approved our accept; the swap start has been sent. An approval that came while
    // this installation was away starts the swap as the book shows it, without this signal.
    void OrderAcceptApproved(const kalvren::orderservice::order::Order& order);
    // The maker declined our accept, before or after approving it; the accept is forgotten.
    void OrderAcceptDeclined(const kalvren::orderservice::order::Order& order);
    // We as maker: the taker withdrew from our order, or we declined it.
    void OrderDeclined(const kalvren::orderservice::order::Order& order);
    // The check (or the book meanwhile) refused the accept or approval of the order; the
    // checker has warned the user of each shortfall. Also an accept the service refused: it is
    // forgotten.
    void NotSwappable(const kalvren::orderservice::order::Order& order);
};

} // namespace kalvren::wallet
