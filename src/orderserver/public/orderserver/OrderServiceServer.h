#pragma once

#include "orderserver/NetworkServerConfig.h"
#include "jsonrpc/JsonRpcError.h"
#include "orderservice/AcceptOrderPayload.h"
#include "orderservice/ApproveAcceptOrderPayload.h"
#include "orderservice/ClientDataPayload.h"
#include "orderservice/DeclineAcceptOrderPayload.h"
#include "orderservice/DeleteOrdersPayload.h"
#include "orderservice/OrdersPayload.h"
#include "orderservice/SwapPayload.h"
#include "orderservice/TransientPayload.h"
#include "orderservice/UpdatePayload.h"
#include "orderserver/Client.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class QTimer;

namespace kalvren::core::jsonrpc {
class JsonRpcRequest;
}

namespace kalvren::orderservice {

class EventLoopThread;
class OrderServiceStats;
class WebSocketServer;

// The order-book server: keeps the orders of its connected clients, answers their JSON-RPC
// requests, relays their peer messages, and every kUpdateIntervalMs tells every client what
// changed in the book with one batched "update". Every connection, order and swap event goes
// to its statistics collector, which runs on a thread of its own.
//
// A client is the public identity its connection's Origin proves (see WebSocketServer); a
// "client_id" naming anybody else is refused, and the maker's or taker's network identity is
// that identity whatever a request says. An answer goes only to the connection that asked.
// Once an order is accepted its terms are frozen: a reload with other terms is refused until
// the order is open again. Create it on a thread with a running event loop; it listens at once and serves
// until destroyed. Without a readable certificate or key the process ends (see WebSocketServer).
class OrderServiceServer : public QObject {
    Q_OBJECT

public:
    static constexpr int kUpdateIntervalMs = 500;
    static constexpr std::size_t kOrderIdLength = 32;

    // Codes of the error responses to refused requests.
    static constexpr std::int64_t kMethodNotFound = -32601;
    static constexpr std::int64_t kInvalidParams = -32602;
    // The sender may not do this: another client's id, not the order's maker, its own order.
    static constexpr std::int64_t kNotPermitted = -32001;
    static constexpr std::int64_t kNoSuchOrder = -32002;
    static constexpr std::int64_t kWrongOrderState = -32003;
    // A limit of the configuration's ServerLimits.
    static constexpr std::int64_t kLimitExceeded = -32004;
    // The frames received wait beyond the queue's bound: the frame was not read.
    static constexpr std::int64_t kServerBusy = -32005;
    // Connections closed since the freed memory was last given back that make a tick give it
    // back, once the closing has stopped.
    static constexpr std::size_t kClosedConnectionsToTrim = 256;

    OrderServiceServer(bool testnet, const config::NetworkServerConfig& config, QObject* parent = nullptr);
    // Stops the statistics thread, which stores the totals.
    ~OrderServiceServer() override;

    // The port the server listens on; 0 when it could not listen.
    quint16 ListenPort() const;

    // The tick's work: what changed since the last tick goes to the clients in one batched
    // "update". The tick runs it every kUpdateIntervalMs unless held.
    void SendPendingUpdates();
    // While held, changes wait for SendPendingUpdates: tests hold the tick to be certain that
    // several changes fall within one tick, whatever the machine's load.
    void SetUpdateTickHeld(bool held);

signals:
    // Closes one connection of that identity (queued).
    void DisconnectClient(const QUuid& client);

private slots:
    void OnNewClient(const QUuid& client);
    void OnClientDisconnected(const QUuid& client);
    void OnNewTextMessage(const QUuid& sender, quint64 connection, const QByteArray& text);
    void OnNewBinaryMessage(const QUuid& sender, quint64 connection, const QByteArray& bytes);

private:
    friend class ServerJsonRpcVisitor;

    using Refusal = std::optional<core::jsonrpc::JsonRpcError>;
    using ClientMap = std::unordered_map<QUuid, Client, UuidHash>;
    // An order found in the book: its owner's entry and its place in the owner's list.
    using OrderPlace = std::pair<ClientMap::iterator, order::Orders::iterator>;

    // Whether an "add_orders" request of `count` orders is refused for its size. Checked before
    // its orders are read, so an oversized request costs no copy of them.
    Refusal RefuseOrderCount(std::size_t count) const;
    // The request handlers; each sender has a record, as it reached the server on a connection.
    Refusal OnAddOrderRequest(const QUuid& sender, const orders_payload::OrdersPayload& payload);
    Refusal OnLoadPlacedOrderRequest(const QUuid& sender, const orders_payload::OrdersPayload& payload);
    Refusal OnLoadSwapOrderRequest(const QUuid& sender, const orders_payload::OrdersPayload& payload);
    Refusal OnDeleteOrderRequest(const QUuid& sender, const delete_orders_payload::DeleteOrdersPayload& payload);
    Refusal OnAcceptOrderRequest(const QUuid& sender, const accept_order_payload::AcceptOrderPayload& payload);
    Refusal OnApproveAcceptOrderRequest(
        const QUuid& sender, const approve_accept_order_payload::ApproveAcceptOrderPayload& payload);
    Refusal OnDeclineAcceptOrderRequest(
        const QUuid& sender, const decline_accept_order_payload::DeclineAcceptOrderPayload& payload);
    Refusal OnClientDataRequest(
        const QUuid& sender, quint64 connection, const client_data_payload::ClientDataPayload& payload);
    void OnTransientNotification(const QUuid& sender, const transient_payload::TransientPayload& payload) const;
    void OnSwapNotification(const QUuid& sender, const swap_payload::SwapPayload& payload);
    void Respond(quint64 connection, const core::jsonrpc::JsonRpcRequest& request, const Refusal& refusal);

    // Puts a client's stored orders back. Placed orders come back open and without taker, and
    // replace a stored copy only while it is open; swap orders must be accepted and swapping,
    // and may only meet a stored copy that is swapping. Over an accepted or swapping copy the
    // load must bring the same terms (and, for a swap, the same taker), and changes nothing.
    // Orders that break a rule, and orders whose ids belong to another client's orders, are
    // left out and refused.
    Refusal LoadOrders(const QUuid& sender, const order::Orders& orders, bool swapOrders);
    // The first order with that id, searching the clients in map order.
    std::optional<OrderPlace> OrderExists(const order::OrderId& id);
    // Takes the identity's orders out of the book and announces their ids to everybody else.
    void DropOrders(const QUuid& client, Client& record, const QString& action);
    // Takes back the pending announcements of an order that leaves the book. True when it was
    // pending as new: nobody has heard of it, so its deletion is not announced either. Clients
    // apply deletions before new orders, so announcing both would keep it in their books.
    bool WithdrawPending(const order::OrderId& id);

    void RequestClientData(const QUuid& client);
    // Asks the client on that connection for its placed orders, or for its swap orders.
    void RequestOrders(const QUuid& client, quint64 connection, bool swapOrders);
    void SendInitOrders(quint64 connection);

    // Sends the pending updates; once kClosedConnectionsToTrim connections have closed and a
    // tick saw none close, also gives the memory they freed back to the system.
    void OnTick();

    void EmitOrderAction(const order::Order& order, const QString& action);
    void EmitOrdersAction(const order::Orders& orders, const QString& action);
    void EmitSwapAction(const order::Order& order, const QString& action);
    void EmitSwapsAction(const order::Orders& orders, const QString& action);

    bool m_testnet;
    config::ServerLimits m_limits;
    std::unique_ptr<EventLoopThread> m_statsThread;
    OrderServiceStats* m_stats;
    WebSocketServer* m_transport;
    QTimer* m_updateTimer;
    ClientMap m_clients;
    update_payload::UpdatePayload m_pendingUpdate;
    // Deleted ids that every client but the one identity hears of, per identity, in the order
    // the identities dropped their orders.
    std::vector<std::pair<QUuid, std::vector<order::OrderId>>> m_pendingDeletionsExcept;
    std::size_t m_closedSinceTrim = 0;
    std::size_t m_closedThisTick = 0;
};

} // namespace kalvren::orderservice
