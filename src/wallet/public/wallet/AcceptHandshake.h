#pragma once

#include "orderservice/Order.h"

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
// Lives on the thread of the client and the desk (the GUI thread): every call runs there, every
// signal is emitted there. `client`, `desk` and `checker` must outlive it. No call throws.
class AcceptHandshake : public QObject {
    Q_OBJECT

public:
    // How long the taker waits for both answers.
    static constexpr std::chrono::milliseconds kAnswerWait { 30000 };
    // Takers' requests waiting to be taken in beyond this are dropped.
    static constexpr std::size_t kMaxQueuedRequests = 512;
    // The time one turn of the event loop spends taking requests in.
    static constexpr std::chrono::nanoseconds kIntakeSlice { 2000000 };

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

    AcceptHandshake(orderservice::OrderServiceClient& client, TradingDesk& desk, SwapAbilityChecker& checker,
        std::unique_ptr<HandshakeTimers> timers = SteadyHandshakeTimers(), QObject* parent = nullptr);
    ~AcceptHandshake() override;

    // The taker's half: asks the own check and the maker of `order` (as the user chose it)
    // whether it can be swapped, waiting `wait` for both answers.
    Start Accept(const orderservice::order::Order& order, std::chrono::milliseconds wait = kAnswerWait);
    // Whether a handshake of Accept waits for its answers.
    bool IsAccepting() const;

    // The maker's half: whether the takers' requests for our own orders are answered. Off at
    // first; turning it off drops the requests waiting and forgets the checks under way.
    void AnswerTakers(bool answer);

signals:
    // The handshake of `order` ended; IsAccepting is false by then, and a new one may start.
    void AcceptEnded(const kalvren::orderservice::order::Order& order, kalvren::wallet::AcceptHandshake::Outcome outcome);
    // Our check refused a taker's request for our own `order`: the taker heard no.
    void TakerRefused(const kalvren::orderservice::order::Order& order);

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
