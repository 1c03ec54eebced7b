#include "wallet/TradingDesk.h"

#include "common/Log.h"
#include "orderservice/OrderServiceClient.h"
#include "swapprocessor/SwapProcessor.h"
#include "wallet/SwapAbilityChecker.h"

#include "generic-p2p-message.pb.h"

#include <algorithm>
#include <utility>

namespace kalvren::wallet {
namespace {

constexpr auto kTradingDeskLog = kalvren::log::Common;

using orderservice::order::Order;
using swapprocessor::SameTerms;

} // namespace

TradingDesk::TradingDesk(orderservice::OrderServiceClient& client, swapprocessor::SwapProcessor& processor,
    SwapAbilityChecker& checker, bool testnet, QObject* parent)
    : TradingDeskInterface(parent)
    , m_client(client)
    , m_book(client)
    , m_processor(processor)
    , m_checker(checker)
    , m_testnet(testnet)
{
    using orderservice::OrderServiceClient;
    connect(&m_client, &OrderServiceClient::Connected, this, &TradingDesk::Connected);
    connect(&m_client, &OrderServiceClient::Disconnected, this, &TradingDesk::Disconnected);
    connect(&m_client, &OrderServiceClient::OrderCreated, this, &TradingDesk::OrderCreated);
    connect(&m_client, &OrderServiceClient::OrderAccepted, this, &TradingDesk::OrderAccepted);
    connect(&m_client, &OrderServiceClient::OrderDeclined, this, &TradingDesk::OrderDeclined);
    connect(&m_client, &OrderServiceClient::OrdersListChanged, this, &TradingDesk::OnOrdersListChanged);
    connect(&m_client, &OrderServiceClient::OrderAcceptApproved, this, &TradingDesk::OnOrderAcceptApproved);
    connect(&m_client, &OrderServiceClient::OrderAcceptDeclined, this, &TradingDesk::OnOrderAcceptDeclined);
    connect(&m_client, &OrderServiceClient::OrderAcceptRefused, this, &TradingDesk::OnOrderAcceptRefused);
    connect(m_client.Signals(), &core::api::IPeerToPeerProviderSignals::NewClientDataMessage, this,
        &TradingDesk::AnswerClientData);
    // The processor's worker emits; the desk's thread passes it on.
    connect(&m_processor, &swapprocessor::SwapProcessor::SwapUpdated, this, &TradingDesk::SwapUpdated,
        Qt::QueuedConnection);
    connect(&m_checker, &SwapAbilityChecker::SwapAbilityChecked, this, &TradingDesk::OnSwapAbilityChecked,
        Qt::QueuedConnection);
}

void TradingDesk::PlaceOrder(const Order& order)
{
    m_client.AddOrder(order);
}

bool TradingDesk::AcceptOrder(const orderservice::order::OrderId& orderId)
{
    Order order;
    if (!m_client.FindOrder(orderId, order) || m_client.IsMyOrder(orderId) || order.is_accepted) {
        KLOG(kTradingDeskLog, kalvren::log::warning) << "Order " << orderId << " cannot be accepted: not open in the book";
        return false;
    }
    if (AcceptUnderWay(orderId)) {
        KLOG(kTradingDeskLog, kalvren::log::warning) << "Order " << orderId << " is being accepted already";
        return false;
    }
    if (const auto checked = TakeCheckedAccept(order))
        CompleteAccept(*checked);
    else
        Check(Role::Taker, order);
    return true;
}

void TradingDesk::CheckAccept(const Order& order, const QUuid& requestId)
{
    m_checkedAccept.reset();
    m_pendingChecks.emplace(requestId, PendingCheck { Role::Taker, order, false });
    m_checker.CheckSwapAbility(Role::Taker, order, requestId);
}

std::optional<Order> TradingDesk::TakeCheckedAccept(const Order& booked)
{
    const std::optional<CheckedAccept> checked = std::exchange(m_checkedAccept, std::nullopt);
    if (!checked || checked->order.id != booked.id || !SameTerms(booked, checked->order)
        || std::chrono::steady_clock::now() - checked->passed > kCheckedAcceptLifetime)
        return std::nullopt;
    return checked->order;
}

bool TradingDesk::AcceptUnderWay(const orderservice::order::OrderId& orderId) const
{
    return m_awaitingApproval.count(orderId) != 0
        || std::any_of(m_pendingChecks.begin(), m_pendingChecks.end(), [&orderId](const auto& pending) {
               return pending.second.role == Role::Taker && pending.second.completes && pending.second.order.id == orderId;
           });
}

bool TradingDesk::ApproveAccept(const orderservice::order::OrderId& orderId)
{
    Order order;
    if (!m_client.FindOrder(orderId, order) || !m_client.IsMyOrder(orderId) || !order.is_accepted || !order.taker
        || order.is_swapping) {
        KLOG(kTradingDeskLog, kalvren::log::warning) << "Order " << orderId << " has no accept of ours to approve";
        return false;
    }
    Check(Role::Maker, order);
    return true;
}

void TradingDesk::RevokeOrder(const orderservice::order::OrderId& orderId) { m_client.DeleteOrder(orderId); }

bool TradingDesk::BookConnected() const { return m_client.IsConnected(); }

bool TradingDesk::IsOwnOrder(const orderservice::order::OrderId& orderId) const { return m_client.IsMyOrder(orderId); }

bool TradingDesk::HasOpenOwnOrders() const { return !m_client.GetMyOrders(false, false).empty(); }

void TradingDesk::Check(Role role, const Order& order)
{
    const QUuid requestId = QUuid::createUuid();
    m_pendingChecks.emplace(requestId, PendingCheck { role, order });
    m_checker.CheckSwapAbility(role, order, requestId);
}

void TradingDesk::OnSwapAbilityChecked(bool available, const QUuid& requestId)
{
    // The checker may serve others too; their answers are not ours.
    const auto pending = m_pendingChecks.find(requestId);
    if (pending == m_pendingChecks.end())
        return;
    const PendingCheck check = std::move(pending->second);
    m_pendingChecks.erase(pending);
    if (!check.completes) {
        if (available)
            m_checkedAccept = CheckedAccept { check.order, std::chrono::steady_clock::now() };
        emit AcceptChecked(available, requestId);
    } else if (!available) {
        KLOG(kTradingDeskLog, kalvren::log::info) << "Order " << check.order.id << " failed the swap-ability check";
        emit NotSwappable(check.order);
    } else if (check.role == Role::Taker) {
        CompleteAccept(check.order);
    } else {
        CompleteApproval(check.order);
    }
}

void TradingDesk::CompleteAccept(const Order& checked)
{
    Order booked;
    if (!m_client.FindOrder(checked.id, booked) || booked.is_accepted || !SameTerms(booked, checked)) {
        KLOG(kTradingDeskLog, kalvren::log::warning) << "Order " << checked.id << " changed during the check; not accepted";
        emit NotSwappable(checked);
        return;
    }
    // Without the remembered terms the swap start would be refused: accept nothing then.
    if (!m_processor.RememberAcceptedOrder(checked)) {
        emit NotSwappable(checked);
        return;
    }
    m_client.AcceptOrder(checked.id);
    m_awaitingApproval.emplace(checked.id, AwaitedApproval { checked, false });
}

void TradingDesk::CompleteApproval(const Order& checked)
{
    Order booked;
    if (!m_client.FindOrder(checked.id, booked) || !booked.is_accepted || booked.is_swapping
        || !(booked.taker == checked.taker) || !SameTerms(booked, checked)) {
        KLOG(kTradingDeskLog, kalvren::log::warning) << "The accept of order " << checked.id
                                          << " changed during the check; not approved";
        emit NotSwappable(checked);
        return;
    }
    m_client.ApproveAcceptOrder(checked.id);
}

void TradingDesk::OnOrderAcceptApproved(const Order& order)
{
    m_awaitingApproval.erase(order.id);
    if (StartSwap(order))
        emit OrderAcceptApproved(order);
}

bool TradingDesk::StartSwap(const Order& order)
{
    using orderservice::network_identity::NetworkIdentityType;
    if (!m_startChecked.insert(order.id).second)
        return false;
    if (!order.taker || order.taker->network_identity.type != NetworkIdentityType::order_service)
        return false;
    if (!m_processor.IsAcceptedOrder(order.id)) {
        KLOG(kTradingDeskLog, kalvren::log::warning) << "No swap start for order " << order.id << ", whose accept we do not keep";
        return false;
    }
    // Only we start our swaps: the start goes to ourselves through the service, and the
    // processor makes the swap from the remembered terms when it comes back.
    const std::string self = m_client.NetworkIdentity().id;
    peertopeer::protocol::GenericP2pMessage start;
    start.set_message_id(QUuid::createUuid().toString().toStdString());
    start.set_message_type(peertopeer::protocol::swap_start);
    start.mutable_swap_start()->set_order_id(order.id);
    start.mutable_swap_start()->set_maker_id(order.maker.id);
    start.mutable_swap_start()->set_taker_id(self);
    m_client.SendTo(QString::fromStdString(self), start);
    return true;
}

void TradingDesk::OnOrderAcceptDeclined(const Order& order)
{
    m_awaitingApproval.erase(order.id);
    m_processor.ForgetAcceptedOrder(order.id);
    emit OrderAcceptDeclined(order);
}

void TradingDesk::OnOrderAcceptRefused(const orderservice::order::OrderId& orderId)
{
    const auto awaited = m_awaitingApproval.find(orderId);
    if (awaited == m_awaitingApproval.end())
        return;
    const Order order = std::move(awaited->second.order);
    m_awaitingApproval.erase(awaited);
    m_processor.ForgetAcceptedOrder(order.id);
    emit NotSwappable(order);
}

void TradingDesk::OnOrdersListChanged()
{
    // An approval that came while we were away shows only as our accept swapping in the book.
    for (const Order& order : m_client.GetOrders()) {
        if (order.is_swapping && m_client.IAmAcceptor(order.id) && m_startChecked.count(order.id) == 0)
            StartSwap(order);
    }
    // An order missing from the book may only be out of sight while the client reconnects.
    for (auto entry = m_awaitingApproval.begin(); entry != m_awaitingApproval.end();) {
        const orderservice::order::OrderId& id = entry->first;
        bool& shown = entry->second.shown;
        ++entry;
        Order booked;
        if (!m_client.FindOrder(id, booked))
            continue;
        const bool ours = booked.is_accepted && m_client.IAmAcceptor(id);
        // Open still: the service has not taken our accept in yet.
        const bool lost = booked.is_accepted ? !ours : shown;
        shown = shown || ours;
        if (lost)
            OnOrderAcceptDeclined(booked);
    }
}

void TradingDesk::AnswerClientData()
{
    peertopeer::protocol::ClientData data;
    data.set_action(peertopeer::protocol::response_client_data_action);
    data.set_is_testnet(m_testnet);
    m_client.Send(data);
}

} // namespace kalvren::wallet
