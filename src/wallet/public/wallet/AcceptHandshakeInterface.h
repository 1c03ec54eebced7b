#pragma once

#include "orderservice/Order.h"

#include <QObject>

#include <chrono>

namespace kalvren::wallet {

// What the screens see of the accept handshake (wallet/AcceptHandshake.h, which the wallet
// makes): before a taker accepts an order, both sides say whether they can still swap it, the
// taker's own funds check and the maker's answer to an order confirmation. The taker's half
// (Accept) runs one handshake at a time and hands the order to the desk only when both said yes
// within the wait; the maker's half (AnswerTakers) answers the takers' requests for our own
// orders.
//
// Lives on the thread of the order book's client and the desk (the GUI thread): every call runs
// there, every signal is emitted there. No call throws.
class AcceptHandshakeInterface : public QObject {
    Q_OBJECT

public:
    // How long the taker waits for both answers.
    static constexpr std::chrono::milliseconds kAnswerWait { 30000 };

    enum class Start {
        Started,
        // A handshake runs already: this one is not started.
        Busy,
        // Nothing can reach the maker: nothing is asked.
        NotConnected,
    };
    enum class Outcome {
        // Both said yes and the order went to the desk.
        Accepted,
        // Our own check refused; the checker told the user why.
        OwnRefusal,
        // The maker said no (whatever our own check said).
        MakerRefused,
        TimedOut,
        // Both said yes, but the order service is no longer connected: nothing was sent.
        NotSent,
    };

    using QObject::QObject;

    // The taker's half: asks the own check and the maker of `order` (as the user chose it)
    // whether it can be swapped, waiting `wait` for both answers.
    virtual Start Accept(const orderservice::order::Order& order, std::chrono::milliseconds wait = kAnswerWait) = 0;
    // Whether a handshake of Accept waits for its answers.
    virtual bool IsAccepting() const = 0;

    // The maker's half: whether the takers' requests for our own orders are answered. Off at
    // first; turning it off drops the requests waiting and forgets the checks under way.
    virtual void AnswerTakers(bool answer) = 0;

signals:
    // The handshake of `order` ended; IsAccepting is false by then, and a new one may start.
    void AcceptEnded(const kalvren::orderservice::order::Order& order,
        kalvren::wallet::AcceptHandshakeInterface::Outcome outcome);
    // Our check refused a taker's request for our own `order`: the taker heard no.
    void TakerRefused(const kalvren::orderservice::order::Order& order);
};

} // namespace kalvren::wallet
