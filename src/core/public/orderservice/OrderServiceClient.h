#pragma once

#include "api/IConfigurator.h"
#include "common/ThreadPool.h"
#include "orderservice/IPeerToPeerProvider.h"
#include "config/Config.h"
#include "network/Outage.h"
#include "orderservice/NetworkIdentity.h"
#include "orderservice/Order.h"
#include "orderservice/OrderStore.h"

#include <QAbstractSocket>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kalvren::orderservice {

namespace client_data_payload {
struct ClientDataPayload;
}
namespace order_request {
struct OrderRequestPayload;
}
namespace orders_payload {
struct OrdersPayload;
}
namespace transient_payload {
struct TransientPayload;
}
namespace update_payload {
struct UpdatePayload;
}

class ClientJsonRpcVisitor;
class SequentialReader;
class ServiceSocket;

// The waits between attempts at a service that cannot be reached grow from the first to the
// ceiling (core::BackOff): thousands of wallets must not hammer a service that comes back.
// Shorter only in tests.
struct OrderServiceClientTiming {
    int firstReconnectMs = 1000;
    int reconnectCeilingMs = 60000;
};

// The program's client of the order-book service and its peer-message provider. It keeps a
// secure WebSocket to the configured order server, whose handshake origin is the installation's
// private identity (keys/ServiceIdentity.h); where the configuration names no server
// (config::NamesAServer) it never tries one. It reconnects after every loss while the service
// runs, the waits growing from about a second to about a minute while the service cannot be
// reached; each outage is logged once as it begins and once as it ends. It mirrors the order
// book the service announces, keeps this installation's own orders in the store its owner
// sets, reports book changes as signals, hands relayed peer messages to its signals object,
// and answers the service's requests for stored orders from that store.
//
// Lives on the GUI thread: every operation, slot and query runs there, every signal is emitted
// there, and the book has no lock: other threads read the shared, unchanging copies that
// SharedOrders hands out. The WebSocket itself, with its TLS and the assembly of the
// service's frames, runs on a thread of its own, whose frames and connection events reach this
// thread in the order the socket saw them. Long frames from the service (a book of thousands of orders)
// are parsed and their orders built on a reader thread of the client's own; what they change is
// applied and signalled back on the GUI thread, in the order the frames arrived, so a frame's
// signals may come after OnNewTextMessage returned. A short frame with nothing queued before it
// is read and applied within OnNewTextMessage. The loss of the connection empties the book after
// the frames received before it. Frames still being read when the client is destroyed are
// dropped; the destructor does not wait for them.
class OrderServiceClient : public core::api::IPeerToPeerProvider {
    Q_OBJECT

public:
    // Reads the configuration and the private identity once; does not connect (Start does).
    // `parent` becomes the parent of the signals object; the client itself has none.
    explicit OrderServiceClient(core::api::IConfigurator* configurator, QObject* parent = nullptr,
        const OrderServiceClientTiming& timing = OrderServiceClientTiming());
    // Waits for the store's writes and loads asked so far, not for frames being read. The owner
    // calls Stop first; nothing is sent here.
    ~OrderServiceClient() override;

    // Where own orders are kept and stored orders are read from. Without a store nothing is
    // kept and the service's requests for stored orders are answered with nothing. The store is
    // used on a thread of the client's own, one call at a time in the order they were asked, so
    // the GUI thread never waits on the disk.
    void SetOrderStore(std::shared_ptr<const OrderStore> store);
    // Returns once every store write and load asked so far has run. Blocks on the disk: for
    // shut-down and tests, never for the GUI thread's own use.
    void WaitForStore();

    QString ServiceName() const override;
    log::Instance LogInstance() const override;

    void Connect() override;
    // Aborts the socket, without a closing handshake. The connection counts as lost before this
    // returns: frames of it already handed to this thread still take effect before the book is
    // emptied, those the socket's thread still holds are dropped.
    void Disconnect() override;
    void Reconnect() override;
    bool IsConnected() const;
    // Asks for a connection attempt at once when none is up, whatever wait was under way: the
    // user asked for fresh data.
    void RetryNow();

    // Peer messages travel through the service, which needs no connection per peer: nothing to do.
    void ConnectTo(const QString& peer) override;
    // A "transient" notification for the client whose public identity is `peer`.
    void SendTo(const QString& peer, const kalvren::peertopeer::protocol::GenericP2pMessage& message) override;
    // This client's data, as a "client_data" request.
    void Send(const kalvren::peertopeer::protocol::ClientData& data) override;
    // Where peers reach this client: by default the order service and the public identity.
    network_identity::NetworkIdentity NetworkIdentity() const override;
    void SetNetworkIdentity(const network_identity::NetworkIdentity& identity) override;

    // Requests to the service. Each sends one frame while connected and nothing otherwise;
    // none reports success. The book changes when the service announces the result.
    // Places the order with this client as its maker, whatever the order names.
    void AddOrder(const order::Order& order);
    void AcceptOrder(const order::OrderId& orderId);
    void ApproveAcceptOrder(const order::OrderId& orderId);
    void DeclineAcceptOrder(const order::OrderId& orderId);
    void DeleteOrder(const order::OrderId& orderId);
    // Tells the service how a swap ended ("maker-finished", "taker-error", ...); `swap` is the
    // swap record, of which only the order part is sent.
    void SwapNotification(const order::Order& swap, const std::string& action);

    // The book in arrival order; emptied whenever the connection is lost. The reference holds
    // until the book next changes.
    const order::Orders& GetOrders() const;
    // The book as GetOrders shows it now, shared and never changed: the client's later changes go
    // to a book of its own, copied only when a change comes while somebody still holds this one.
    // For reading the book on another thread; hold it no longer than that takes.
    std::shared_ptr<const order::Orders> SharedOrders() const;
    // Own orders whose flags equal the arguments, in book order.
    order::Orders GetMyOrders(bool isAccepted, bool isSwapping) const;
    bool IsMyOrder(const order::OrderId& orderId) const;
    // Copies the order into `order`; false, with `order` untouched, when the book has none.
    bool FindOrder(const order::OrderId& orderId, order::Order& order) const;
    // Whether this installation is the taker of the order.
    bool IAmAcceptor(const order::OrderId& orderId) const;

signals:
    void OrdersListChanged();
    void OrderCreated(const kalvren::orderservice::order::Order& order);
    // An own order was accepted by a taker; the argument is the new record.
    void OrderAccepted(const kalvren::orderservice::order::Order& order);
    // The accept of an own order was withdrawn.
    void OrderDeclined(const kalvren::orderservice::order::Order& order);
    // The maker approved this installation's accept: the swap starts.
    void OrderAcceptApproved(const kalvren::orderservice::order::Order& order);
    void OrderAcceptDeclined(const kalvren::orderservice::order::Order& order);
    // The service refused this installation's accept of the order: it was gone from the book,
    // taken by another taker, or our own.
    void OrderAcceptRefused(const kalvren::orderservice::order::OrderId& orderId);
    void OrderDeleted(const kalvren::orderservice::order::OrderId& order_id);
    // From pool threads, to the client's own slots.
    void PlacedOrdersLoaded(const kalvren::orderservice::order::Orders& orders);
    void SwapOrdersLoaded(const kalvren::orderservice::order::Orders& orders);

public slots:
    // One text frame from the service; see the class comment for when it takes effect.
    void OnNewTextMessage(const QString& message);
    void OnNewBinaryMessage(const QByteArray& message);

private slots:
    void OnWebSocketConnected();
    void OnWebSocketDisconnected();
    void OnWebSocketError(QAbstractSocket::SocketError error);
    void OnWebSocketStateChanged(QAbstractSocket::SocketState state);
    void OnPlacedOrdersLoaded(const kalvren::orderservice::order::Orders& orders);
    void OnSwapOrdersLoaded(const kalvren::orderservice::order::Orders& orders);

private:
    friend class ClientJsonRpcVisitor;

    // Incoming traffic, called by the visitor with the payload it has read.
    void OnTransientPackageNotification(const transient_payload::TransientPayload& payload);
    void OnUpdateNotification(const update_payload::UpdatePayload& payload);
    void OnInitOrdersNotification(const orders_payload::OrdersPayload& payload);
    void OnClientDataRequest(const client_data_payload::ClientDataPayload& payload);
    void OnOrderRequest(const order_request::OrderRequestPayload& payload);
    // The service's answer to the request `requestId`; `refused` when it answered with an error.
    void OnResponse(const QUuid& requestId, bool refused);

    // The connection is gone: the book is emptied after the frames received before, and a
    // reconnection is due. `lost`: the server or the link ended it, which begins an outage; one
    // the wallet ended itself is logged as a step only.
    void EndConnection(bool lost);
    // The frame reader's job: read, then apply on this thread after the frames queued before.
    void Enqueue(std::function<std::function<void()>()> read);
    // Runs `action` now when no frame is queued, otherwise after the queued ones.
    void RunInFrameOrder(std::function<void()> action);
    // Empties the book and the pending accepts of a lost connection.
    void ForgetConnection();
    // Logs `what` as a warning when it begins an outage, otherwise as a detail.
    void LogFailure(const QString& what);

    // Where each order of the book stands, by id, while a long list is merged into it; valid
    // while the book keeps the shape it was made for.
    struct BookIndex {
        std::uint64_t shape = 0;
        std::unordered_map<order::OrderId, std::size_t> positions;
    };
    BookIndex IndexBook() const;
    // Replaces the book's record of the order, or appends the order and signals it created.
    void Merge(const order::Order& received, BookIndex& index);

    void DeleteOrders(const std::vector<order::OrderId>& ids);
    void AddOrders(const order::Orders& orders);
    void ModifyOrders(const order::Orders& orders);

    // Each runs one task on the store's thread, after the writes asked before it, which emits
    // its loaded signal when it found something to send.
    void LoadPlacedOrders();
    void LoadSwapOrders();

    // Queue the write on the store's thread.
    void UpdateDatabase(const order::Order& order);
    void DeleteFromDatabase(const order::OrderId& orderId);

    bool IsOwnOrder(const order::Order& order) const;
    bool IsOwnAccept(const order::Order& order) const;
    order::Orders::const_iterator Find(const order::OrderId& orderId) const;
    // The order's place in the book; the book's size when it has none.
    std::size_t Position(const order::OrderId& orderId) const;
    // The book to change, never one that SharedOrders handed out.
    order::Orders& Book();

    void SendOrders(std::string_view method, const order::Orders& orders);
    // Sends one frame whatever the connection state; callers look at it.
    void SendTextMessage(const QString& text);

    // On a thread of its own; what it receives comes to this thread.
    std::unique_ptr<ServiceSocket> m_socket;
    config::Config m_config;
    core::Outage m_outage;
    // Only the connection's Origin carries it.
    QString m_privateIdentity;
    // The public identity in braced text form: this client's "client_id", the maker or taker it
    // finds itself as in the book, and the owner of its stored orders.
    std::string m_clientId;
    network_identity::NetworkIdentity m_networkIdentity;
    // Shared with SharedOrders' holders until it changes; never null.
    std::shared_ptr<order::Orders> m_orders = std::make_shared<order::Orders>();
    // Counts the orders added to and taken from the book, so an index of it knows when it is stale.
    std::uint64_t m_bookShape = 0;
    std::shared_ptr<const OrderStore> m_store;
    // Runs the store's writes and loads in order; its loads emit this client's signals.
    thread_pool m_storeThread { 1 };
    // The accepts sent on this connection that the service has not answered yet, by request id.
    std::map<QUuid, order::OrderId> m_acceptRequests;
    // Reads long frames off this thread; see the class comment.
    std::unique_ptr<SequentialReader> m_reader;
    // Jobs handed to the reader whose actions have not run yet.
    int m_queuedReads = 0;
};

} // namespace kalvren::orderservice
