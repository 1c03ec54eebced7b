// The trade page's answers to takers who ask whether the user can still swap an own order.
#include "exchange/ExchangeTradePage.h"

#include "common/Log.h"
#include "currency/CurrencyCatalogue.h"
#include "exchange/PendingAnswers.h"
#include "informer/Informer.h"
#include "orderservice/IPeerToPeerProvider.h"
#include "orderservice/OrderServiceClient.h"
#include "wallet/WalletInterface.h"

#include "generic-p2p-message.pb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace {

using kalvren::core::api::NotificationType;
using kalvren::peertopeer::protocol::OrderConfirm;

// Requests waiting to be taken in beyond this are dropped.
constexpr std::size_t kTradePageMaxIncomingRequests = 512;
// The time one turn of the event loop spends taking requests in.
constexpr qint64 kTradePageIncomingSliceNs = 2000000;

// The code of the catalogue's currency of that asset name; the name itself when the catalogue
// has none (the order came from the book, and any client may have placed it).
QString TradeCodeOfAsset(const std::string& assetName)
{
    const kalvren::core::api::CurrencyUnit* unit = kalvren::core::GetCurrencyUnitFromAssetName(assetName);
    return unit != nullptr ? unit->code : QString::fromStdString(assetName);
}

} // namespace

void ExchangeTradePage::OnNewPointToPointMessage(
    const QString& peer, const kalvren::peertopeer::protocol::GenericP2pMessage& message)
{
    if (message.message_type() != kalvren::peertopeer::protocol::order_confirm || !message.has_order_confirm()
        || message.order_confirm().action() != kalvren::peertopeer::protocol::request_swap_ability_action)
        return;
    if (m_incomingRequests.size() >= kTradePageMaxIncomingRequests) {
        KLOG(kalvren::log::Swaps, kalvren::log::verbose) << "Too many swap-ability requests; dropped one";
        return;
    }
    m_incomingRequests.emplace_back(peer, std::make_unique<OrderConfirm>(message.order_confirm()));
    if (!m_incomingTimer->isActive())
        m_incomingTimer->start();
}

void ExchangeTradePage::TakeInRequests()
{
    QElapsedTimer slice;
    slice.start();
    while (!m_incomingRequests.empty() && slice.nsecsElapsed() < kTradePageIncomingSliceNs) {
        const auto request = std::move(m_incomingRequests.front());
        m_incomingRequests.pop_front();
        OnOrderConfirm(request.first, *request.second);
    }
    if (!m_incomingRequests.empty())
        m_incomingTimer->start();
}

void ExchangeTradePage::OnOrderConfirm(const QString& peer, const OrderConfirm& request)
{
    if (request.action() != kalvren::peertopeer::protocol::request_swap_ability_action)
        return;
    const kalvren::orderservice::OrderServiceClient* client = m_wallet->GetOrderServiceClient();
    kalvren::orderservice::order::Order order;
    if (client->IsMyOrder(request.order_id()) && client->FindOrder(request.order_id(), order)) {
        using Admission = kalvren::exchange::PendingAnswers::Admission;
        const auto admitted = m_pendingAnswers->Admit(peer, request, kalvren::exchange::PendingAnswers::Clock::now());
        if (admitted.admission == Admission::NewCheck)
            m_wallet->CheckSwapAbility(kalvren::wallet::Role::Maker, order, admitted.checkId);
        if (admitted.admission != Admission::Refused)
            return;
        KLOG(kalvren::log::Swaps, kalvren::log::verbose)
            << "Too many swap-ability requests wait; refused one for order " << request.order_id();
    }
    SendOrderConfirm(peer, kalvren::peertopeer::protocol::response_swap_ability_action, false, request.message_id(),
        request.order_id());
}

void ExchangeTradePage::AnswerTaker(bool ok, const QUuid& id)
{
    const auto entry = m_pendingAnswers->Take(id, kalvren::exchange::PendingAnswers::Clock::now());
    if (!entry)
        return;
    const OrderConfirm& request = entry->request;
    SendOrderConfirm(entry->peer, kalvren::peertopeer::protocol::response_swap_ability_action, ok,
        request.message_id(), request.order_id());
    kalvren::orderservice::order::Order order;
    if (ok || !m_wallet->GetOrderServiceClient()->FindOrder(request.order_id(), order))
        return;
    const QString format = QCoreApplication::translate("QObject",
        "Taker made an attempt to swap but you have insufficient funds to proceed with the swap %1 - %2");
    const QString text = format.arg(TradeCodeOfAsset(order.alpha_asset.name), TradeCodeOfAsset(order.beta_asset.name));
    emit m_informer->newMessage(Notification(NotificationType::Warning, text));
    KLOG(kalvren::log::Swaps, kalvren::log::warning) << text.toStdString();
}

void ExchangeTradePage::SendOrderConfirm(const QString& peer, kalvren::peertopeer::protocol::OrderConfirmAction action,
    bool success, const std::string& messageId, const std::string& orderId) const
{
    kalvren::peertopeer::protocol::GenericP2pMessage message;
    message.set_message_id(QUuid::createUuid().toString().toStdString());
    message.set_message_type(kalvren::peertopeer::protocol::order_confirm);
    OrderConfirm* answer = message.mutable_order_confirm();
    answer->set_message_id(messageId);
    answer->set_action(action);
    answer->set_success(success);
    answer->set_order_id(orderId);
    m_wallet->GetPeerToPeerProvider()->SendTo(peer, message);
}
