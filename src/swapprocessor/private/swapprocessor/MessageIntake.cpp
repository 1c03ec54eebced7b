#include "swapprocessor/SwapProcessor.h"

#include "common/Log.h"
#include "database/KalvrenDatabase.h"
#include "swapprocessor/Guarded.h"
#include "orderservice/OrderServiceClient.h"

#include <QTimer>

#include <iterator>
#include <optional>
#include <string>
#include <utility>

namespace kalvren::swapprocessor {

namespace {

constexpr auto kMessageIntakeLog = kalvren::log::Swaps;

using peertopeer::protocol::GenericP2pMessage;

// The id of the swap a peer message is about; empty for one about none, or that cannot be read.
std::string SwapNamed(const GenericP2pMessage& message)
{
    switch (message.payload_case()) {
    case GenericP2pMessage::PayloadCase::kSwapStart: return message.swap_start().order_id();
    case GenericP2pMessage::PayloadCase::kSwapRequest: return message.swap_request().order_id();
    case GenericP2pMessage::PayloadCase::kSwapAccept: return message.swap_accept().order_id();
    case GenericP2pMessage::PayloadCase::kSwapDecline: return message.swap_decline().order_id();
    case GenericP2pMessage::PayloadCase::kSwapData: {
        const std::optional<peertopeer::Swap> view = peertopeer::Swap::GetSwapFromSwapData(message.swap_data());
        return view ? view->id : std::string();
    }
    default: return {};
    }
}

} // namespace

bool SameTerms(const orderservice::order::Order& left, const orderservice::order::Order& right)
{
    return left.id == right.id && left.alpha_asset == right.alpha_asset && left.beta_asset == right.beta_asset
        && left.maker == right.maker;
}

bool SwapProcessor::RememberAcceptedOrder(const orderservice::order::Order& order)
{
    if (core::database::KalvrenDatabase().AddUpdateAcceptedOrder(order))
        return true;
    KLOG(kMessageIntakeLog, kalvren::log::error) << "Failed to store the accept of order " << order.id;
    return false;
}

bool SwapProcessor::IsAcceptedOrder(const orderservice::order::OrderId& orderId) const
{
    std::optional<orderservice::order::Order> accepted;
    return core::database::KalvrenDatabase().GetAcceptedOrder(orderId, accepted) && accepted;
}

void SwapProcessor::ForgetAcceptedOrder(const orderservice::order::OrderId& orderId)
{
    if (!core::database::KalvrenDatabase().DeleteAcceptedOrder(orderId)) {
        KLOG(kMessageIntakeLog, kalvren::log::error) << "Failed to forget the accept of order " << orderId;
    }
}

void SwapProcessor::OnNewPointToPointMessage(const QString& sourceText, const GenericP2pMessage& message)
{
    KLOG(kMessageIntakeLog, kalvren::log::debug) << "New protobuf message: \n" << message.DebugString();
    const std::string source = sourceText.toStdString();
    using Case = GenericP2pMessage::PayloadCase;
    switch (message.message_type()) {
    case peertopeer::protocol::message_confirm:
        if (message.payload_case() == Case::kMessageConfirm)
            FileConfirm(source, message.message_confirm());
        return;
    case peertopeer::protocol::swap_data:
        if (message.payload_case() == Case::kSwapData)
            Enqueue({ source, message, {} });
        return;
    case peertopeer::protocol::swap_accept:
        if (message.payload_case() == Case::kSwapAccept)
            Enqueue({ source, message, {} });
        return;
    case peertopeer::protocol::swap_decline:
        if (message.payload_case() == Case::kSwapDecline)
            Enqueue({ source, message, {} });
        return;
    case peertopeer::protocol::swap_start:
        if (message.payload_case() != Case::kSwapStart)
            return;
        // Only we start our swaps: the start comes back to us through the service.
        if (source != m_ownIdentity) {
            KLOG(kMessageIntakeLog, kalvren::log::warning) << "Dropped a swap start from " << source;
            return;
        }
        if (!AcceptSwapStart(source, message)) {
            // The book may not show the approved order yet.
            const auto deadline = std::chrono::steady_clock::now() + m_timing.swap_start_wait;
            m_pendingSwapStarts.push_back({ source, message, deadline });
            QTimer::singleShot(m_timing.swap_start_wait, this, &SwapProcessor::OnOrdersListChanged);
        }
        return;
    case peertopeer::protocol::swap_request: {
        if (message.payload_case() != Case::kSwapRequest)
            return;
        // A request that came again for a swap we have is answered whatever the book shows
        // now (after a reconnection it may not show the order yet); a new one needs the order.
        orderservice::order::Order order;
        std::optional<orderservice::order::Order> booked;
        if (m_client->FindOrder(message.swap_request().order_id(), order))
            booked = std::move(order);
        Enqueue({ source, message, std::move(booked) });
        return;
    }
    default:
        return;
    }
}

bool SwapProcessor::AcceptSwapStart(const std::string& source, const GenericP2pMessage& message)
{
    const peertopeer::protocol::SwapStart& start = message.swap_start();
    if (start.taker_id() != m_ownIdentity) {
        KLOG(kMessageIntakeLog, kalvren::log::warning) << "Dropped a swap start naming another taker: " << start.taker_id();
        return true;
    }
    const orderservice::order::Order* booked = nullptr;
    for (const orderservice::order::Order& order : m_client->GetOrders()) {
        if (order.taker && order.taker->network_identity.id == start.taker_id() && order.id == start.order_id()) {
            booked = &order;
            break;
        }
    }
    if (booked == nullptr)
        return false;
    std::optional<orderservice::order::Order> accepted;
    // A database that cannot be read now is asked again while the start waits.
    if (!core::database::KalvrenDatabase().GetAcceptedOrder(start.order_id(), accepted))
        return false;
    if (!accepted) {
        KLOG(kMessageIntakeLog, kalvren::log::warning)
            << "Dropped a swap start for an order we did not accept: " << start.order_id();
        return true;
    }
    if (!SameTerms(*accepted, *booked)) {
        KLOG(kMessageIntakeLog, kalvren::log::warning)
            << "Dropped the swap start of order " << start.order_id() << ": its terms changed since the accept";
        ForgetAcceptedOrder(start.order_id());
        return true;
    }
    // The swap is made from the terms we accepted; the book adds who took it. The accept is
    // forgotten once the swap is stored.
    orderservice::order::Order order = std::move(*accepted);
    order.taker = booked->taker;
    order.is_accepted = booked->is_accepted;
    order.is_swapping = booked->is_swapping;
    Enqueue({ source, message, std::move(order) });
    return true;
}

void SwapProcessor::OnOrdersListChanged()
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<PendingSwapStart> waiting;
    for (PendingSwapStart& pending : std::exchange(m_pendingSwapStarts, {})) {
        if (AcceptSwapStart(pending.source, pending.message))
            continue;
        if (now >= pending.deadline) {
            KLOG(kMessageIntakeLog, kalvren::log::warning)
                << "Dropped the swap start of order " << pending.message.swap_start().order_id()
                << ": the order did not show in the book in time";
            continue;
        }
        waiting.push_back(std::move(pending));
    }
    m_pendingSwapStarts = std::move(waiting);
}

void SwapProcessor::Enqueue(ReceivedMessage message)
{
    {
        std::lock_guard<std::mutex> lock(m_receivedMessagesMutex);
        m_receivedMessages.push_back(std::move(message));
    }
    {
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        m_messagesArrived = true;
    }
    m_wake.notify_all();
}

void SwapProcessor::FileConfirm(const std::string& source, const peertopeer::protocol::MessageConfirm& confirm)
{
    std::lock_guard<std::mutex> lock(m_messageConfirmsMutex);
    // The first confirmation of a message counts.
    m_messageConfirms.emplace(confirm.message_id(), ReceivedConfirm { source, confirm.confirmed() });
}

void SwapProcessor::ProcessReceivedMessages(const SwapSettings& settings, Swaps& swaps)
{
    // Until the stored swaps are in the list, a message could create a swap a second time.
    if (!m_loaded)
        return;
    std::deque<ReceivedMessage> received;
    {
        std::lock_guard<std::mutex> lock(m_receivedMessagesMutex);
        received.swap(m_receivedMessages);
    }
    std::deque<ReceivedMessage> waiting;
    for (ReceivedMessage& message : received) {
        // The step under way has the swap: its messages wait for the step's end, which wakes
        // the worker.
        if (Stepping(SwapNamed(message.message))) {
            waiting.push_back(std::move(message));
            continue;
        }
        // One message that fails does not hold up the others.
        InvokeGuarded("Received message", [&] {
                switch (message.message.payload_case()) {
                case GenericP2pMessage::PayloadCase::kSwapStart:
                    OnSwapStartMessage(message, settings, swaps);
                    break;
                case GenericP2pMessage::PayloadCase::kSwapRequest:
                    OnSwapRequestMessage(message, settings, swaps);
                    break;
                case GenericP2pMessage::PayloadCase::kSwapAccept:
                    OnSwapAcceptedMessage(message, settings, swaps);
                    break;
                case GenericP2pMessage::PayloadCase::kSwapDecline:
                    OnSwapDeclinedMessage(message, settings, swaps);
                    break;
                case GenericP2pMessage::PayloadCase::kSwapData:
                    OnSwapDataMessage(message, settings, swaps);
                    break;
                default:
                    break;
                }
            });
    }
    if (!waiting.empty()) {
        std::lock_guard<std::mutex> lock(m_receivedMessagesMutex);
        m_receivedMessages.insert(m_receivedMessages.begin(), std::make_move_iterator(waiting.begin()),
            std::make_move_iterator(waiting.end()));
    }
}

SwapProcessor::SwapEntry* SwapProcessor::FindListedSwap(
    const std::string& orderId, const ReceivedMessage& message, const SwapSettings& settings, Swaps& swaps)
{
    if (SwapEntry* entry = FindSwap(orderId, swaps))
        return entry;
    // A swap that has left the list (finished) is still confirmed, so that its peer stops
    // sending; nothing else happens to it.
    if (const std::optional<peertopeer::Swap> stored = FindStoredSwap(orderId)) {
        if (PeerIdentity(*stored) == message.source)
            SendMessageConfirm(true, message.message.message_id(), settings, *stored);
    }
    return nullptr;
}

} // namespace kalvren::swapprocessor
