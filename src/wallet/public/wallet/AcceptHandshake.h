#pragma once

#include "orderservice/Order.h"
#include "wallet/AcceptHandshakeInterface.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTimer;

namespace kalvren::orderservice {
class OrderServiceClient;
}
namespace kalvren::peertopeer::protocol {
class GenericP2pMessage;
class OrderConfirm;
} // namespace kalvren::peertopeer::protocol

namespace kalvren::wallet {

class PendingAnswers;
class SwapAbilityChecker;
class TradingDesk;

// The waits of the accept handshake, on its thread. The program's are Qt timers on the steady
// clock; a test's move only when the test moves them.
class HandshakeTimers {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~HandshakeTimers() = default;
    virtual Clock::time_point Now() const = 0;
    // Calls `ring` once, `wait` from now, unless the returned alarm is destroyed first.
    virtual std::unique_ptr<QObject> Alarm(std::chrono::milliseconds wait, std::function<void()> ring) = 0;
};

// Qt single-shot timers and the steady clock.
std::unique_ptr<HandshakeTimers> SteadyHandshakeTimers();

// Before a taker accepts an order, both sides say whether they can still swap it: the taker's
// own funds check (TradingDesk::CheckAccept) and the maker's, asked for with an order
// confirmation through the order service's peer messages. This holds both halves.
//
// The taker's half (Accept): one handshake at a time. Only when both say yes within the wait
// is the order handed to the desk's AcceptOrder, which takes the check's pass while the book
// shows the order as checked. The maker's answer counts only when it carries our request's id,
// the chosen order's id, and comes from that order's maker; late, foreign and repeated answers
// change nothing. AcceptEnded tells every end.
//
// The maker's half (AnswerTakers): any client may ask about our own orders, so the requests are
// bounded. One peer's repeated requests for one order share one check, few checks wait at once,
// unanswered ones go after a minute (PendingAnswers). A burst is taken in a slice at a time
// between turns of the event loop, and beyond kMaxQueuedRequests waiting requests new ones are
// dropped unanswered (their takers give up after kAnswerWait), so that no client can hold the
// thread. A request for an order that is not ours, or beyond the checks' bound, is refused at
// once.
//
// The screens see it as its interface, without the peer messages and the order book's client.
//
// Lives on the thread of the client and the desk (the GUI thread): every call runs there, every
// signal is emitted there. `client`, `desk` and `checker` must outlive it. No call throws.
class AcceptHandshake : public AcceptHandshakeInterface {
    Q_OBJECT

public:
    // Takers' requests waiting to be taken in beyond this are dropped.
    static constexpr std::size_t kMaxQueuedRequests = 512;
    // The time one turn of the event loop spends taking requests in.
    static constexpr std::chrono::nanoseconds kIntakeSlice { 2000000 };

    AcceptHandshake(orderservice::OrderServiceClient& client, TradingDesk& desk, SwapAbilityChecker& checker,
        std::unique_ptr<HandshakeTimers> timers = SteadyHandshakeTimers(), QObject* parent = nullptr);
    ~AcceptHandshake() override;

    Start Accept(const orderservice::order::Order& order, std::chrono::milliseconds wait = kAnswerWait) override;
    bool IsAccepting() const override;
    void AnswerTakers(bool answer) override;

private:
    struct Taking {
        // Tells this handshake's alarm from an earlier one's.
        std::uint64_t number;
        orderservice::order::Order order;
        // Null once the answer came.
        QUuid checkId;
        QUuid requestId;
        bool ownAnswer;
        bool makerAnswer;
        std::unique_ptr<QObject> alarm;
    };

    void OnPeerMessage(const QString& peer, const peertopeer::protocol::GenericP2pMessage& message);
    void OnAcceptChecked(bool available, const QUuid& checkId);
    void OnMakerAnswer(const QString& peer, const peertopeer::protocol::OrderConfirm& answer);
    // Ends the handshake once both answers are in.
    void Decide();
    void End(Outcome outcome);

    // Takes in the requests that came, kIntakeSlice's worth per turn of the event loop.
    void TakeInRequests();
    void OnTakerRequest(const QString& peer, const peertopeer::protocol::OrderConfirm& request);
    void OnMakerChecked(bool available, const QUuid& checkId);
    // Sends an order confirmation to `peer` with the ids of the request it answers or makes.
    void SendConfirm(const QString& peer, bool request, bool success, const std::string& messageId,
        const std::string& orderId) const;

    orderservice::OrderServiceClient& m_client;
    TradingDesk& m_desk;
    SwapAbilityChecker& m_checker;
    const std::unique_ptr<HandshakeTimers> m_timers;
    std::optional<Taking> m_taking;
    std::uint64_t m_handshakes = 0;

    bool m_answering = false;
    std::unique_ptr<PendingAnswers> m_pendingAnswers;
    // The takers' requests not taken in yet, oldest first, and the timer that takes them in.
    std::deque<std::pair<QString, std::unique_ptr<peertopeer::protocol::OrderConfirm>>> m_incomingRequests;
    QTimer* const m_intakeTimer;
};

} // namespace kalvren::wallet
