#pragma once

#include "orderservice/Order.h"
#include "swaps/Swap.h"
#include "wallet/OrderBook.h"
#include "wallet/SwapAbility.h"
#include "wallet/TradingDeskInterface.h"

#include <QObject>
#include <QUuid>

#include <chrono>
#include <map>
#include <optional>
#include <set>

namespace kalvren::orderservice {
class OrderServiceClient;
}
namespace kalvren::swapprocessor {
class SwapProcessor;
}

namespace kalvren::wallet {

class SwapAbilityChecker;

// Where the user trades: places orders, accepts the orders of others and approves the accepts
// of its own, each accept and approval only after the swap-ability check passed, and starts the
// swap once the maker approved this installation's accept. It answers the service's request for
// this client's data with the wallet's network, and passes on what the book and the swaps do.
// The screens see it as its interface; the accept handshake and the wallet's own modules take
// it whole, with the order book's client and the swap processor beneath it.
//
// The taker's accept is remembered by the swap processor (with the orders in the local
// database) before the service hears of it, so the swap start that follows the approval is
// never refused for want of it, even after a restart in between.
//
// Lives on the thread of the client and the processor (the GUI thread): every call runs there,
// every signal is emitted there. A call that runs a check returns at once; the check runs on
// the checker's threads and its answer is acted on back on the desk's thread, against the book
// as it is then. No call throws.
class TradingDesk : public TradingDeskInterface {
    Q_OBJECT

public:
    // `client`, `processor` and `checker` must outlive the desk. `testnet`: the wallet's
    // network, as told to the service when it asks.
    TradingDesk(orderservice::OrderServiceClient& client, swapprocessor::SwapProcessor& processor,
        SwapAbilityChecker& checker, bool testnet, QObject* parent = nullptr);

    void PlaceOrder(const orderservice::order::Order& order) override;
    // The funds check of the taker's accept handshake, run while the maker is asked: checks
    // whether this user can take `order` as taker and answers with AcceptChecked(`requestId`).
    // A pass stands for the AcceptOrder of that order that follows within
    // kCheckedAcceptLifetime, which then runs no check of its own while the book shows the order
    // with the terms checked. The pass of an earlier CheckAccept goes.
    void CheckAccept(const orderservice::order::Order& order, const QUuid& requestId);
    // How long a passed CheckAccept stands for the accept: the handshake's wait for the maker.
    static constexpr std::chrono::seconds kCheckedAcceptLifetime { 30 };

    // Accepts the book's order `orderId` as taker once the check passed (the one CheckAccept
    // ran, or its own): the accept is remembered, then sent. False, and nothing happens, when the book has no such order, it is
    // our own, somebody accepted it already, or our own accept of it is under way (its check
    // runs, or it was sent and awaits the maker's answer, which the book may not show yet). When
    // the check fails, or the order is gone or changed its terms meanwhile, nothing is sent and
    // NotSwappable tells it.
    bool AcceptOrder(const orderservice::order::OrderId& orderId);
    bool ApproveAccept(const orderservice::order::OrderId& orderId) override;
    void RevokeOrder(const orderservice::order::OrderId& orderId) override;

    const OrderBook& GetBook() const override { return m_book; }
    bool BookConnected() const override;
    bool IsOwnOrder(const orderservice::order::OrderId& orderId) const override;
    bool HasOpenOwnOrders() const override;

signals:
    // A swap changed and was stored.
    void SwapUpdated(const kalvren::peertopeer::Swap& swap);
    // The answer of CheckAccept's check; its shortfalls were told by the checker.
    void AcceptChecked(bool available, const QUuid& requestId);

private:
    // A check under way: the role we would take, the order as it was checked, and whether a
    // pass completes the accept or approval (else it is CheckAccept's, kept for AcceptOrder).
    struct PendingCheck {
        Role role;
        orderservice::order::Order order;
        bool completes = true;
    };
    // A passed CheckAccept: the order as checked, and when the check passed.
    struct CheckedAccept {
        orderservice::order::Order order;
        std::chrono::steady_clock::time_point passed;
    };

    void OnSwapAbilityChecked(bool available, const QUuid& requestId);
    void CompleteAccept(const orderservice::order::Order& checked);
    void CompleteApproval(const orderservice::order::Order& checked);
    void OnOrderAcceptApproved(const orderservice::order::Order& order);
    // Sends the swap start of an approved accept of ours once per order and run; false when
    // it was sent before or the accept is not ours to start.
    bool StartSwap(const orderservice::order::Order& order);
    void OnOrderAcceptDeclined(const orderservice::order::Order& order);
    void OnOrderAcceptRefused(const orderservice::order::OrderId& orderId);
    // The client tells a decline only after an approval: an accept still awaiting approval that
    // the book shows open again was declined too. And it tells no approval that came while we
    // were away: an accept of ours the book shows swapping is started here.
    void OnOrdersListChanged();
    void AnswerClientData();
    void Check(Role role, const orderservice::order::Order& order);
    // The passed CheckAccept of `booked`, taken out, when it still stands for it.
    std::optional<orderservice::order::Order> TakeCheckedAccept(const orderservice::order::Order& booked);
    // Whether our accept of the order is being checked or awaits the maker's answer: another
    // one would be refused by the service, and that refusal would forget the first.
    bool AcceptUnderWay(const orderservice::order::OrderId& orderId) const;

    orderservice::OrderServiceClient& m_client;
    const OrderBook m_book;
    swapprocessor::SwapProcessor& m_processor;
    SwapAbilityChecker& m_checker;
    const bool m_testnet;
    std::map<QUuid, PendingCheck> m_pendingChecks;
    std::optional<CheckedAccept> m_checkedAccept;
    // An accept sent by this desk that awaits the maker's answer.
    struct AwaitedApproval {
        // As the check passed it.
        orderservice::order::Order order;
        // Whether the book has shown our accept yet.
        bool shown = false;
    };
    std::map<orderservice::order::OrderId, AwaitedApproval> m_awaitingApproval;
    // Approved accepts whose swap start was sent or found not ours in this run.
    std::set<orderservice::order::OrderId> m_startChecked;
};

} // namespace kalvren::wallet
