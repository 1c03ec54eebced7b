#include "orderserver/OrderServiceServer.h"

#include "common/Clock.h"
#include "common/Log.h"
#include "jsonrpc/JsonRpcRequest.h"
#include "orderservice/OrderRequestPayload.h"
#include "orderservice/ProtocolFrame.h"
#include "orderservice/ProtocolMethods.h"
#include "orderserver/EventLoopThread.h"
#include "orderserver/OrderServiceStats.h"
#include "orderserver/RandomAlphanumericString.h"
#include "orderserver/ServerJsonRpcVisitor.h"
#include "orderserver/WebSocketServer.h"

#include "client-data.pb.h"
#include "order-request.pb.h"

#include <QTimer>

#include <malloc.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace kalvren::orderservice {
namespace {

constexpr auto kOrderServiceServerLog = log::OrderServiceServer;
using core::jsonrpc::JsonRpcError;
namespace protocol = peertopeer::protocol;

std::string IdText(const QUuid& client)
{
    return client.toString(QUuid::WithBraces).toStdString();
}

QDateTime NowUtc()
{
    return common::Clock::Now().toUTC();
}

template <typename Item> void Append(std::optional<std::vector<Item>>& list, const Item& item)
{
    if (!list)
        list.emplace();
    list->push_back(item);
}

bool IsBusy(const order::Order& order)
{
    return order.is_accepted || order.is_swapping;
}

// What a taker agreed to when accepting: everything but the state and the taker.
bool SameTerms(const order::Order& left, const order::Order& right)
{
    return left.valid_until == right.valid_until && left.alpha_asset == right.alpha_asset
        && left.beta_asset == right.beta_asset && left.maker == right.maker;
}

// A client's own participant record: its identity and where peers reach it, both from its
// connection.
order::Participant OwnParticipant(const QUuid& client)
{
    const std::string id = IdText(client);
    return order::Participant { id, { network_identity::NetworkIdentityType::order_service, id } };
}

order::Orders::iterator FindOwn(order::Orders& orders, const order::OrderId& id)
{
    return std::find_if(orders.begin(), orders.end(), [&id](const order::Order& order) { return order.id == id; });
}

template <typename Payload> nlohmann::json ToJson(const Payload& payload)
{
    nlohmann::json json = nlohmann::json::object();
    to_json(json, payload);
    return json;
}

// Takes the orders with that id out of the list, and the list out of the update once it is
// empty; whether there were any.
bool RemoveOrder(std::optional<order::Orders>& list, const order::OrderId& id)
{
    if (!list)
        return false;
    const auto kept
        = std::remove_if(list->begin(), list->end(), [&id](const order::Order& order) { return order.id == id; });
    const bool removed = kept != list->end();
    list->erase(kept, list->end());
    if (list->empty())
        list.reset();
    return removed;
}

std::string Joined(const std::vector<order::OrderId>& ids)
{
    std::string text;
    for (const auto& id : ids)
        text += (text.empty() ? "" : ", ") + id;
    return text;
}

} // namespace

OrderServiceServer::OrderServiceServer(bool testnet, const config::NetworkServerConfig& config, QObject* parent)
    : QObject(parent)
    , m_testnet(testnet)
    , m_limits(config.limits)
    , m_statsThread(std::make_unique<EventLoopThread>())
    , m_stats(new OrderServiceStats(testnet, config.metrics_host, config.metrics_port))
    , m_transport(new WebSocketServer(config, this))
    , m_updateTimer(new QTimer(this))
{
    OrderServiceStats::RegisterMetaTypes();
    m_clients.max_load_factor(1.0F);

    m_stats->moveToThread(m_statsThread->Thread());
    QMetaObject::invokeMethod(m_stats, &OrderServiceStats::OnStart, Qt::QueuedConnection);

    connect(m_transport, &WebSocketServer::NewClient, this, &OrderServiceServer::OnNewClient);
    connect(m_transport, &WebSocketServer::ClientDisconnected, this, &OrderServiceServer::OnClientDisconnected);
    connect(m_transport, &WebSocketServer::NewTextMessage, this, &OrderServiceServer::OnNewTextMessage);
    connect(m_transport, &WebSocketServer::NewBinaryMessage, this, &OrderServiceServer::OnNewBinaryMessage);
    connect(m_updateTimer, &QTimer::timeout, this, &OrderServiceServer::OnTick);
    connect(this, &OrderServiceServer::DisconnectClient, m_transport, &WebSocketServer::OnDisconnectClient,
        Qt::QueuedConnection);

    m_transport->Start();
    m_updateTimer->start(kUpdateIntervalMs);
}

OrderServiceServer::~OrderServiceServer()
{
    // The transport announces every connection it drops; nobody is left to hear it.
    m_transport->disconnect(this);
    delete m_transport;
    // Queued behind every report emitted before, so a stop stores them all.
    QMetaObject::invokeMethod(m_stats, &OrderServiceStats::OnStop, Qt::BlockingQueuedConnection);
    m_stats->deleteLater();
    m_statsThread->Stop();
}

quint16 OrderServiceServer::ListenPort() const
{
    return m_transport->ListenPort();
}

void OrderServiceServer::OnNewClient(const QUuid& client)
{
    const auto found = m_clients.find(client);
    if (found != m_clients.end()) {
        Client& record = found->second;
        ++record.connection_count;
        RequestClientData(client);
        // The identity starts over: it loads its orders again once it has answered.
        if (!record.orders.empty())
            DropOrders(client, record, QStringLiteral("delete-reconnect"));
        return;
    }
    m_clients[client].connection_count = 1;
    emit m_stats->ClientConnectionAction(NowUtc(), client, QStringLiteral("connected"));
    RequestClientData(client);
}

void OrderServiceServer::OnClientDisconnected(const QUuid& client)
{
    ++m_closedSinceTrim;
    ++m_closedThisTick;
    const auto found = m_clients.find(client);
    if (found == m_clients.end())
        return;
    Client& record = found->second;
    if (--record.connection_count > 0)
        return;
    if (!record.orders.empty())
        DropOrders(client, record, QStringLiteral("delete-disconnect"));
    m_clients.erase(found);
    emit m_stats->ClientConnectionAction(NowUtc(), client, QStringLiteral("disconnected"));
}

void OrderServiceServer::DropOrders(const QUuid& client, Client& record, const QString& action)
{
    // Deletions are kept per identity: one shared exclusion list would hide each identity's
    // deletions from the other identities that dropped orders in the same tick.
    auto entry = std::find_if(m_pendingDeletionsExcept.begin(), m_pendingDeletionsExcept.end(),
        [&client](const auto& pending) { return pending.first == client; });
    if (entry == m_pendingDeletionsExcept.end())
        entry = m_pendingDeletionsExcept.insert(entry, { client, {} });
    for (const order::Order& order : record.orders) {
        if (!WithdrawPending(order.id))
            entry->second.push_back(order.id);
    }
    if (entry->second.empty())
        m_pendingDeletionsExcept.erase(entry);
    EmitOrdersAction(record.orders, action);
    EmitSwapsAction(record.orders, action);
    record.orders.clear();
}

void OrderServiceServer::OnNewTextMessage(const QUuid& sender, quint64 connection, const QByteArray& text)
{
    if (m_clients.find(sender) == m_clients.end())
        return;
    ServerJsonRpcVisitor visitor(*this, sender, connection);
    // No request may list more orders or ids than a client can hold, or add at once: a longer
    // list is refused, so the rest of it need not be read.
    ReadUtf8Frame(text, visitor, kOrderServiceServerLog, std::max(m_limits.open_orders_per_identity, m_limits.orders_per_request));
}

void OrderServiceServer::OnNewBinaryMessage(const QUuid& sender, quint64, const QByteArray&)
{
    KLOG(kOrderServiceServerLog, log::verbose) << "Binary frame ignored from " << sender.toString();
}

void OrderServiceServer::SetUpdateTickHeld(bool held)
{
    if (held)
        m_updateTimer->stop();
    else
        m_updateTimer->start(kUpdateIntervalMs);
}

void OrderServiceServer::OnTick()
{
    SendPendingUpdates();
    // The allocator keeps what a mass disconnect freed unless asked; while connections still
    // close, they free more.
    if (m_closedSinceTrim >= kClosedConnectionsToTrim && m_closedThisTick == 0) {
        ::malloc_trim(0);
        m_closedSinceTrim = 0;
    }
    m_closedThisTick = 0;
}

void OrderServiceServer::SendPendingUpdates()
{
    for (auto& [client, ids] : std::exchange(m_pendingDeletionsExcept, {})) {
        update_payload::UpdatePayload update;
        update.deleted_orders = std::move(ids);
        m_transport->SendTextNotificationToAllWithExcept(WriteNotification(method::kUpdate, ToJson(update)), { client });
    }
    if (m_pendingUpdate.new_orders || m_pendingUpdate.deleted_orders || m_pendingUpdate.modified_orders) {
        const auto update = std::exchange(m_pendingUpdate, {});
        m_transport->SendTextNotificationToAll(WriteNotification(method::kUpdate, ToJson(update)));
    }
}

std::optional<OrderServiceServer::OrderPlace> OrderServiceServer::OrderExists(const order::OrderId& id)
{
    for (auto client = m_clients.begin(); client != m_clients.end(); ++client) {
        const auto order = FindOwn(client->second.orders, id);
        if (order != client->second.orders.end())
            return OrderPlace { client, order };
    }
    return std::nullopt;
}

void OrderServiceServer::Respond(
    quint64 connection, const core::jsonrpc::JsonRpcRequest& request, const Refusal& refusal)
{
    m_transport->SendTextMessageOn(
        connection, refusal ? request.CreateErrorResponse(*refusal) : request.CreateSuccessResponse());
}

OrderServiceServer::Refusal OrderServiceServer::OnAddOrderRequest(
    const QUuid& sender, const orders_payload::OrdersPayload& payload)
{
    const auto record = m_clients.find(sender);
    if (record == m_clients.end())
        return JsonRpcError(kNotPermitted, "Unknown client");
    if (payload.orders.empty())
        return std::nullopt;
    if (record->second.orders.size() + payload.orders.size() > m_limits.open_orders_per_identity) {
        return JsonRpcError(kLimitExceeded,
            "At most " + std::to_string(m_limits.open_orders_per_identity) + " open orders per client");
    }
    // A new order is open and owned by its sender, whatever the request says.
    order::Orders added = payload.orders;
    for (order::Order& order : added) {
        order.id = generate_random_alphanumeric_string(kOrderIdLength);
        order.maker = OwnParticipant(sender);
        order.is_accepted = false;
        order.is_swapping = false;
        order.taker.reset();
    }
    auto& orders = record->second.orders;
    orders.insert(orders.end(), added.begin(), added.end());
    EmitOrdersAction(added, QStringLiteral("add-new"));
    for (const order::Order& order : added)
        Append(m_pendingUpdate.new_orders, order);
    return std::nullopt;
}

OrderServiceServer::Refusal OrderServiceServer::RefuseOrderCount(std::size_t count) const
{
    if (count <= m_limits.orders_per_request)
        return std::nullopt;
    return JsonRpcError(kLimitExceeded, "At most " + std::to_string(m_limits.orders_per_request) + " orders per request");
}

OrderServiceServer::Refusal OrderServiceServer::OnLoadPlacedOrderRequest(
    const QUuid& sender, const orders_payload::OrdersPayload& payload)
{
    if (m_clients.find(sender) == m_clients.end())
        return JsonRpcError(kNotPermitted, "Unknown client");
    return LoadOrders(sender, payload.orders, false);
}

OrderServiceServer::Refusal OrderServiceServer::OnLoadSwapOrderRequest(
    const QUuid& sender, const orders_payload::OrdersPayload& payload)
{
    if (m_clients.find(sender) == m_clients.end())
        return JsonRpcError(kNotPermitted, "Unknown client");
    return LoadOrders(sender, payload.orders, true);
}

OrderServiceServer::Refusal OrderServiceServer::LoadOrders(
    const QUuid& sender, const order::Orders& incoming, bool swapOrders)
{
    const order::Participant maker = OwnParticipant(sender);
    order::Orders loaded;
    std::vector<order::OrderId> foreign;
    std::vector<order::OrderId> notRunning;
    std::vector<order::OrderId> notSwapping;
    std::vector<order::OrderId> frozen;
    std::vector<order::OrderId> overLimit;
    auto& own = m_clients.at(sender).orders;
    for (order::Order order : incoming) {
        order.maker = maker;
        const auto stored = FindOwn(own, order.id);
        // An id of another client's order would put two orders with one id in the book.
        if (stored == own.end() && OrderExists(order.id)) {
            foreign.push_back(order.id);
            continue;
        }
        // A loaded state names a taker, whose client starts its side of a swap when the order
        // turns swapping. Clients reload open orders as placed ones and running swaps as swap
        // orders; no other state is taken from them.
        if (swapOrders && !(order.is_accepted && order.is_swapping)) {
            notRunning.push_back(order.id);
            continue;
        }
        // Over a copy that is not swapping yet, a swap load would start a swap its maker never
        // approved, or approve an accept on terms the taker never accepted.
        if (swapOrders && stored != own.end() && !stored->is_swapping) {
            notSwapping.push_back(order.id);
            continue;
        }
        if (!swapOrders) {
            order.is_accepted = false;
            order.is_swapping = false;
            order.taker.reset();
        }
        // The taker of an accepted order funds on the terms it accepted: they hold until the
        // order is open again.
        if (stored != own.end() && IsBusy(*stored)) {
            if (!SameTerms(order, *stored) || (swapOrders && !(order.taker == stored->taker))) {
                frozen.push_back(order.id);
                continue;
            }
            loaded.push_back(*stored);
            continue;
        }
        if (stored == own.end() && own.size() >= m_limits.open_orders_per_identity) {
            overLimit.push_back(order.id);
            continue;
        }
        if (stored == own.end()) {
            own.push_back(order);
            Append(m_pendingUpdate.new_orders, order);
        } else {
            *stored = order;
            Append(m_pendingUpdate.modified_orders, order);
        }
        loaded.push_back(std::move(order));
    }
    const QString action = swapOrders ? QStringLiteral("load-swap-orders") : QStringLiteral("load-placed-orders");
    EmitOrdersAction(loaded, action);
    if (swapOrders)
        EmitSwapsAction(loaded, action);
    if (!foreign.empty())
        return JsonRpcError(kNotPermitted, "Orders of another client: " + Joined(foreign));
    if (!notRunning.empty())
        return JsonRpcError(kWrongOrderState, "Not accepted and swapping: " + Joined(notRunning));
    if (!notSwapping.empty())
        return JsonRpcError(kWrongOrderState, "Not swapping in the book: " + Joined(notSwapping));
    if (!frozen.empty())
        return JsonRpcError(kWrongOrderState, "Terms of accepted orders are frozen: " + Joined(frozen));
    if (!overLimit.empty()) {
        return JsonRpcError(kLimitExceeded,
            "At most " + std::to_string(m_limits.open_orders_per_identity)
                + " open orders per client: " + Joined(overLimit));
    }
    return std::nullopt;
}

OrderServiceServer::Refusal OrderServiceServer::OnDeleteOrderRequest(
    const QUuid& sender, const delete_orders_payload::DeleteOrdersPayload& payload)
{
    const auto record = m_clients.find(sender);
    if (record == m_clients.end())
        return JsonRpcError(kNotPermitted, "Unknown client");
    auto& own = record->second.orders;
    order::Orders removed;
    std::vector<order::OrderId> missing;
    for (const order::OrderId& id : payload.orders_ids) {
        const auto stored = FindOwn(own, id);
        if (stored == own.end()) {
            missing.push_back(id);
            continue;
        }
        removed.push_back(std::move(*stored));
        own.erase(stored);
        // Only what left the book is announced: other clients keep seeing orders that stay.
        if (!WithdrawPending(id))
            Append(m_pendingUpdate.deleted_orders, id);
    }
    if (!removed.empty())
        EmitOrdersAction(removed, QStringLiteral("delete-request"));
    if (!missing.empty())
        return JsonRpcError(kNoSuchOrder, "No order of this client: " + Joined(missing));
    return std::nullopt;
}

OrderServiceServer::Refusal OrderServiceServer::OnAcceptOrderRequest(
    const QUuid& sender, const accept_order_payload::AcceptOrderPayload& payload)
{
    if (m_clients.find(sender) == m_clients.end())
        return JsonRpcError(kNotPermitted, "Unknown client");
    const auto place = OrderExists(payload.order_id);
    if (!place)
        return JsonRpcError(kNoSuchOrder, "No such order");
    const auto [owner, order] = *place;
    // A swap needs two parties.
    if (owner->first == sender)
        return JsonRpcError(kNotPermitted, "A client cannot accept its own order");
    if (IsBusy(*order))
        return JsonRpcError(kWrongOrderState, "The order is not open");
    order->is_accepted = true;
    order->taker = OwnParticipant(sender);
    EmitOrderAction(*order, QStringLiteral("accepted"));
    Append(m_pendingUpdate.modified_orders, *order);
    return std::nullopt;
}

OrderServiceServer::Refusal OrderServiceServer::OnApproveAcceptOrderRequest(
    const QUuid& sender, const approve_accept_order_payload::ApproveAcceptOrderPayload& payload)
{
    const auto place = OrderExists(payload.order_id);
    if (!place)
        return JsonRpcError(kNoSuchOrder, "No such order");
    const auto [owner, order] = *place;
    if (owner->first != sender)
        return JsonRpcError(kNotPermitted, "Only the order's maker approves");
    if (!order->is_accepted || order->is_swapping)
        return JsonRpcError(kWrongOrderState, "The order is not accepted or already swapping");
    order->is_swapping = true;
    EmitOrderAction(*order, QStringLiteral("swapping"));
    EmitSwapAction(*order, QStringLiteral("swap-start"));
    Append(m_pendingUpdate.modified_orders, *order);
    return std::nullopt;
}

OrderServiceServer::Refusal OrderServiceServer::OnDeclineAcceptOrderRequest(
    const QUuid& sender, const decline_accept_order_payload::DeclineAcceptOrderPayload& payload)
{
    const auto place = OrderExists(payload.order_id);
    if (!place)
        return JsonRpcError(kNoSuchOrder, "No such order");
    const auto [owner, order] = *place;
    // Anybody else could reopen an order in the middle of its swap.
    if (owner->first != sender)
        return JsonRpcError(kNotPermitted, "Only the order's maker declines");
    if (!order->is_accepted)
        return JsonRpcError(kWrongOrderState, "The order is not accepted");
    order->is_accepted = false;
    order->is_swapping = false;
    Append(m_pendingUpdate.modified_orders, *order);
    return std::nullopt;
}

OrderServiceServer::Refusal OrderServiceServer::OnClientDataRequest(
    const QUuid& sender, quint64 connection, const client_data_payload::ClientDataPayload& payload)
{
    const auto raw = payload.DecodeData(kOrderServiceServerLog);
    protocol::ClientData data;
    if (!raw || !data.ParseFromString(*raw))
        return JsonRpcError(kInvalidParams, "Client data does not decode");
    if (data.action() != protocol::response_client_data_action)
        return JsonRpcError(kInvalidParams, "Not a client data answer");
    const auto record = m_clients.find(sender);
    if (record == m_clients.end())
        return JsonRpcError(kNotPermitted, "Unknown client");
    // Each answer has the whole book sent: unasked ones would have it copied and queued at will.
    if (record->second.awaited_client_data == 0)
        return JsonRpcError(kWrongOrderState, "No client data was asked for");
    --record->second.awaited_client_data;
    if (data.is_testnet() != m_testnet) {
        KLOG(kOrderServiceServerLog, log::warning) << "Network mismatch error: " << sender.toString();
        emit DisconnectClient(sender);
        return std::nullopt;
    }
    RequestOrders(sender, connection, false);
    RequestOrders(sender, connection, true);
    SendInitOrders(connection);
    return std::nullopt;
}

void OrderServiceServer::OnTransientNotification(
    const QUuid& sender, const transient_payload::TransientPayload& payload) const
{
    const QUuid destination = QUuid::fromString(QString::fromStdString(payload.destination_client_id));
    if (m_clients.find(sender) == m_clients.end() || destination.isNull()
        || m_clients.find(destination) == m_clients.end()) {
        KLOG(kOrderServiceServerLog, log::verbose) << "Transient dropped: unknown destination " << payload.destination_client_id;
        return;
    }
    transient_payload::TransientPayload relayed = payload;
    relayed.client_id = IdText(sender);
    m_transport->SendTextMessage(destination, WriteNotification(method::kTransient, ToJson(relayed)).toStdString());
}

void OrderServiceServer::OnSwapNotification(const QUuid& sender, const swap_payload::SwapPayload& payload)
{
    const auto record = m_clients.find(sender);
    const bool ends = payload.action.find("finished") != std::string::npos
        || payload.action.find("error") != std::string::npos;
    // Only the maker's own order leaves the book; a taker's report changes nothing.
    if (record != m_clients.end() && ends) {
        auto& own = record->second.orders;
        const auto stored = FindOwn(own, payload.order.id);
        if (stored != own.end()) {
            if (!WithdrawPending(stored->id))
                Append(m_pendingUpdate.deleted_orders, stored->id);
            own.erase(stored);
        }
    }
    const QString action = QString::fromStdString(payload.action);
    EmitOrderAction(payload.order, action);
    EmitSwapAction(payload.order, action);
}

bool OrderServiceServer::WithdrawPending(const order::OrderId& id)
{
    RemoveOrder(m_pendingUpdate.modified_orders, id);
    return RemoveOrder(m_pendingUpdate.new_orders, id);
}

void OrderServiceServer::RequestClientData(const QUuid& client)
{
    protocol::ClientData data;
    data.set_action(protocol::request_client_data_action);
    data.set_is_testnet(false);
    std::string raw;
    if (!data.SerializeToString(&raw))
        return;
    const client_data_payload::ClientDataPayload payload(IdText(client), raw);
    m_transport->SendTextMessage(client, WriteRequest(method::kClientData, ToJson(payload)).toStdString());
    // Every connection of the identity received the request and answers it.
    Client& record = m_clients.at(client);
    record.awaited_client_data += record.connection_count;
}

void OrderServiceServer::RequestOrders(const QUuid& client, quint64 connection, bool swapOrders)
{
    protocol::OrderRequest request;
    request.set_action(swapOrders ? protocol::request_swap_orders_action : protocol::request_placed_orders_action);
    std::string raw;
    if (!request.SerializeToString(&raw))
        return;
    const order_request::OrderRequestPayload payload(IdText(client), raw);
    m_transport->SendTextMessageOn(connection, WriteRequest(method::kOrderRequest, ToJson(payload)).toStdString());
}

void OrderServiceServer::SendInitOrders(quint64 connection)
{
    orders_payload::OrdersPayload payload;
    payload.client_id = "";
    for (const auto& [identity, record] : m_clients)
        payload.orders.insert(payload.orders.end(), record.orders.begin(), record.orders.end());
    m_transport->SendTextMessageOn(connection, WriteNotification(method::kInitOrders, ToJson(payload)).toStdString());
}

void OrderServiceServer::EmitOrderAction(const order::Order& order, const QString& action)
{
    emit m_stats->OrderAction(NowUtc(), order, action);
}

void OrderServiceServer::EmitOrdersAction(const order::Orders& orders, const QString& action)
{
    emit m_stats->OrdersAction(NowUtc(), orders, action);
}

void OrderServiceServer::EmitSwapAction(const order::Order& order, const QString& action)
{
    emit m_stats->SwapAction(NowUtc(), order, action);
}

void OrderServiceServer::EmitSwapsAction(const order::Orders& orders, const QString& action)
{
    emit m_stats->SwapsAction(NowUtc(), orders, action);
}

} // namespace kalvren::orderservice
