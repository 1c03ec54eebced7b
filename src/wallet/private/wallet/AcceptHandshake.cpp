#include "wallet/AcceptHandshake.h"

#include "common/Log.h"
#include "orderservice/OrderServiceClient.h"
#include "wallet/PendingAnswers.h"
#include "wallet/SwapAbilityChecker.h"
#include "wallet/TradingDesk.h"

#include "generic-p2p-message.pb.h"

#include <QElapsedTimer>
#include <QTimer>

namespace kalvren::wallet {
namespace {

using orderservice::order::Order;
using peertopeer::protocol::GenericP2pMessage;
using peertopeer::protocol::OrderConfirm;

std::string BracedText(const QUuid& id)
{
    return id.toString().toStdString();
}

class SteadyTimers : public HandshakeTimers {
public:
    Clock::time_point Now() const override { return Clock::now(); }
    std::unique_ptr<QObject> Alarm(std::chrono::milliseconds wait, std::function<void()> ring) override
    {
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, std::move(ring));
        timer->start(wait);
        return timer;
    }
};

} // namespace

std::unique_ptr<HandshakeTimers> SteadyHandshakeTimers()
{
    return std::make_unique<SteadyTimers>();
}

AcceptHandshake::AcceptHandshake(orderservice::OrderServiceClient& client, TradingDesk& desk,
    SwapAbilityChecker& checker, std::unique_ptr<HandshakeTimers> timers, QObject* parent)
    : AcceptHandshakeInterface(parent)
    , m_client(client)
    , m_desk(desk)
    , m_checker(checker)
    , m_timers(std::move(timers))
    , m_pendingAnswers(std::make_unique<PendingAnswers>())
    , m_intakeTimer(new QTimer(this))
{
    m_intakeTimer->setSingleShot(true);
    m_intakeTimer->setInterval(0);
    connect(m_intakeTimer, &QTimer::timeout, this, &AcceptHandshake::TakeInRequests);
    connect(m_client.Signals(), &core::api::IPeerToPeerProviderSignals::NewPointToPointMessage, this,
        &AcceptHandshake::OnPeerMessage);
    connect(&m_desk, &TradingDesk::AcceptChecked, this, &AcceptHandshake::OnAcceptChecked, Qt::QueuedConnection);
    // The checker answers on its own threads.
    connect(&m_checker, &SwapAbilityChecker::SwapAbilityChecked, this, &AcceptHandshake::OnMakerChecked,
        Qt::QueuedConnection);
}

AcceptHandshake::~AcceptHandshake() = default;

// The taker's half

AcceptHandshake::Start AcceptHandshake::Accept(const Order& order, std::chrono::milliseconds wait)
{
    if (m_taking)
        return Start::Busy;
    // Say so now instead of after the whole wait.
    if (!m_client.IsConnected())
        return Start::NotConnected;
    m_taking.emplace(Taking { ++m_handshakes, order, QUuid::createUuid(), QUuid::createUuid(), false, false, nullptr });
    m_taking->alarm = m_timers->Alarm(wait, [this, number = m_taking->number] {
        if (m_taking && m_taking->number == number)
            End(Outcome::TimedOut);
    });
    m_desk.CheckAccept(order, m_taking->checkId);
    SendConfirm(QString::fromStdString(order.maker.network_identity.id), true, false, BracedText(m_taking->requestId),
        order.id);
    return Start::Started;
}

bool AcceptHandshake::IsAccepting() const
{
    return m_taking.has_value();
}

void AcceptHandshake::OnAcceptChecked(bool available, const QUuid& checkId)
{
    if (!m_taking || m_taking->checkId.isNull() || checkId != m_taking->checkId)
        return;
    m_taking->checkId = QUuid();
    m_taking->ownAnswer = available;
    Decide();
}

void AcceptHandshake::OnMakerAnswer(const QString& peer, const OrderConfirm& answer)
{
    // Only the maker of the chosen order answers our own request, once.
    if (!m_taking || m_taking->requestId.isNull() || answer.message_id() != BracedText(m_taking->requestId)
        || answer.order_id() != m_taking->order.id || peer.toStdString() != m_taking->order.maker.network_identity.id)
        return;
    m_taking->requestId = QUuid();
    m_taking->makerAnswer = answer.success();
    Decide();
}

void AcceptHandshake::Decide()
{
    if (!m_taking->checkId.isNull() || !m_taking->requestId.isNull())
        return;
    if (!m_taking->makerAnswer)
        End(Outcome::MakerRefused);
    else if (!m_taking->ownAnswer)
        End(Outcome::OwnRefusal);
    else if (!m_client.IsConnected())
        End(Outcome::NotSent);
    else {
        m_desk.AcceptOrder(m_taking->order.id);
        End(Outcome::Accepted);
    }
}

void AcceptHandshake::End(Outcome outcome)
{
    // Forgotten before anyone hears of it: a listener may start the next handshake. The alarm
    // may be ringing now: it goes once it has rung.
    const Order order = std::move(m_taking->order);
    m_taking->alarm.release()->deleteLater();
    m_taking.reset();
    emit AcceptEnded(order, outcome);
}

// Both halves' messages

void AcceptHandshake::OnPeerMessage(const QString& peer, const GenericP2pMessage& message)
{
    if (message.message_type() != peertopeer::protocol::order_confirm || !message.has_order_confirm())
        return;
    const OrderConfirm& confirm = message.order_confirm();
    if (confirm.action() == peertopeer::protocol::response_swap_ability_action) {
        // Decided in the next turn, after the message's other listeners: the accept goes out on
        // the connection as they leave it.
        QMetaObject::invokeMethod(
            this, [this, peer, answer = confirm] { OnMakerAnswer(peer, answer); }, Qt::QueuedConnection);
        return;
    }
    if (confirm.action() != peertopeer::protocol::request_swap_ability_action || !m_answering)
        return;
    if (m_incomingRequests.size() >= kMaxQueuedRequests) {
        KLOG(log::Swaps, log::verbose) << "Too many swap-ability requests; dropped one";
        return;
    }
    m_incomingRequests.emplace_back(peer, std::make_unique<OrderConfirm>(confirm));
    if (!m_intakeTimer->isActive())
        m_intakeTimer->start();
}

void AcceptHandshake::SendConfirm(
    const QString& peer, bool request, bool success, const std::string& messageId, const std::string& orderId) const
{
    GenericP2pMessage message;
    message.set_message_id(BracedText(QUuid::createUuid()));
    message.set_message_type(peertopeer::protocol::order_confirm);
    OrderConfirm* confirm = message.mutable_order_confirm();
    confirm->set_message_id(messageId);
    confirm->set_action(
        request ? peertopeer::protocol::request_swap_ability_action : peertopeer::protocol::response_swap_ability_action);
    confirm->set_success(success);
    confirm->set_order_id(orderId);
    m_client.SendTo(peer, message);
}

// The maker's half

void AcceptHandshake::AnswerTakers(bool answer)
{
    m_answering = answer;
    if (answer)
        return;
    m_intakeTimer->stop();
    m_incomingRequests.clear();
    m_pendingAnswers = std::make_unique<PendingAnswers>();
}

void AcceptHandshake::TakeInRequests()
{
    QElapsedTimer slice;
    slice.start();
    while (!m_incomingRequests.empty() && slice.nsecsElapsed() < kIntakeSlice.count()) {
        const auto request = std::move(m_incomingRequests.front());
        m_incomingRequests.pop_front();
        OnTakerRequest(request.first, *request.second);
    }
    if (!m_incomingRequests.empty())
        m_intakeTimer->start();
}

void AcceptHandshake::OnTakerRequest(const QString& peer, const OrderConfirm& request)
{
    Order order;
    if (m_client.IsMyOrder(request.order_id()) && m_client.FindOrder(request.order_id(), order)) {
        using Admission = PendingAnswers::Admission;
        const auto admitted = m_pendingAnswers->Admit(peer, request, m_timers->Now());
        if (admitted.admission == Admission::NewCheck)
            m_checker.CheckSwapAbility(Role::Maker, order, admitted.checkId);
        if (admitted.admission != Admission::Refused)
            return;
        KLOG(log::Swaps, log::verbose) << "Too many swap-ability requests wait; refused one for order "
                                       << request.order_id();
    }
    SendConfirm(peer, false, false, request.message_id(), request.order_id());
}

void AcceptHandshake::OnMakerChecked(bool available, const QUuid& checkId)
{
    // The checker serves others too; their answers are not ours.
    const auto entry = m_pendingAnswers->Take(checkId, m_timers->Now());
    if (!entry)
        return;
    const OrderConfirm& request = entry->request;
    SendConfirm(entry->peer, false, available, request.message_id(), request.order_id());
    Order order;
    if (!available && m_client.FindOrder(request.order_id(), order))
        emit TakerRefused(order);
}

} // namespace kalvren::wallet
