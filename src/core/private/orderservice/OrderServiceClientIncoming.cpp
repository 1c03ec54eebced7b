// The order book and the traffic the service sends to the client.
#include "orderservice/OrderServiceClient.h"

#include "orderservice/ClientDataPayload.h"
#include "orderservice/OrderRequestPayload.h"
#include "orderservice/OrdersPayload.h"
#include "orderservice/ProtocolMethods.h"
#include "orderservice/TransientPayload.h"
#include "orderservice/UpdatePayload.h"

#include "order-request.pb.h"


#include <algorithm>
#include <atomic>

namespace kalvren::orderservice {
namespace {

constexpr auto kOrderServiceClientIncomingLog = kalvren::log::OrderServiceClient;

} // namespace

// The bytes are parsed only when DecodeData returned some, because the first test short-circuits
// the dereference. The signal carries the sender as client_id next to the parsed message.
void OrderServiceClient::OnTransientPackageNotification(const transient_payload::TransientPayload& payload)
{
    // Data that does not unpack is dropped: delivering it as an empty message would hand the
    // swap machinery a message that never was.
    const auto bytes = payload.DecodeData(kOrderServiceClientIncomingLog);
    kalvren::peertopeer::protocol::GenericP2pMessage message;
    if (!bytes || !message.ParseFromString(*bytes)) {
        KLOG(kOrderServiceClientIncomingLog, kalvren::log::error) << "Failed to deserialize generic p2p message";
        return;
    }
    emit Signals()->NewPointToPointMessage(QString::fromStdString(payload.client_id), message);
}

void OrderServiceClient::OnClientDataRequest(const client_data_payload::ClientDataPayload& payload)
{
    const auto bytes = payload.DecodeData(kOrderServiceClientIncomingLog);
    kalvren::peertopeer::protocol::ClientData data;
    if (!bytes || !data.ParseFromString(*bytes)) {
        KLOG(kOrderServiceClientIncomingLog, kalvren::log::error) << "Failed to parse client data message!";
        return;
    }
    emit Signals()->NewClientDataMessage(data);
}

// A request that cannot be read is dropped without a log line. Any action other than
// request_placed_orders_action leads to the swap orders.
void OrderServiceClient::OnOrderRequest(const order_request::OrderRequestPayload& payload)
{
    const auto bytes = payload.DecodeData(kOrderServiceClientIncomingLog);
    kalvren::peertopeer::protocol::OrderRequest request;
    if (!bytes || !request.ParseFromString(*bytes))
        return;
    if (request.action() == kalvren::peertopeer::protocol::request_placed_orders_action)
        LoadPlacedOrders();
    else
        LoadSwapOrders();
}

// Merges into the book instead of replacing it: orders the payload does not name stay. An empty
// payload changes nothing and signals nothing.
void OrderServiceClient::OnInitOrdersNotification(const orders_payload::OrdersPayload& payload)
{
    if (payload.orders.empty())
        return;
    BookIndex index = IndexBook();
    // One index serves the whole list, since Merge keeps it current; an id that comes twice in the
    // payload overwrites its first record instead of adding a second.
    for (const order::Order& received : payload.orders)
        Merge(received, index);
    emit OrdersListChanged();
}

// Deletions go first and modifications last. An id both deleted and new therefore ends up in the
// book, and an order that is new and modified in the same payload is already there when
// ModifyOrders looks for it.
void OrderServiceClient::OnUpdateNotification(const update_payload::UpdatePayload& payload)
{
    if (payload.deleted_orders)
        DeleteOrders(*payload.deleted_orders);
    if (payload.new_orders)
        AddOrders(*payload.new_orders);
    if (payload.modified_orders)
        ModifyOrders(*payload.modified_orders);
}

// Maps each id to its position so that merging a long list needs no scan per order. The stamped
// shape lets Merge tell whether the positions still hold.
OrderServiceClient::BookIndex OrderServiceClient::IndexBook() const
{
    BookIndex index;
    index.shape = m_bookShape;
    const order::Orders& book = *m_orders;
    index.positions.reserve(book.size());
    for (std::size_t n = 0; n < book.size(); ++n)
        index.positions.emplace(book[n].id, n);
    return index;
}

// Overwrites a known order in place, which moves no position and so leaves the shape alone, or
// appends an unknown one.
void OrderServiceClient::Merge(const order::Order& received, BookIndex& index)
{
    // Receivers of OrderCreated may have changed the book since the index was made.
    if (index.shape != m_bookShape)
        index = IndexBook();
    if (const auto known = index.positions.find(received.id); known != index.positions.end()) {
        Book()[known->second] = received;
        return;
    }
    // The size before the append is the new order's position: with 3 orders in the book it gets 3.
    index.positions.emplace(received.id, m_orders->size());
    Book().push_back(received);
    // Book and index advance together before the signal, so the next Merge rebuilds the index only
    // if something else changed the shape, such as a receiver of OrderCreated.
    index.shape = ++m_bookShape;
    emit OrderCreated(received);
}

void OrderServiceClient::DeleteOrders(const std::vector<order::OrderId>& ids)
{
    bool removed = false;
    for (const order::OrderId& id : ids) {
        // Looked up afresh for each id, because the previous erase moved later orders down and a
        // receiver of OrderDeleted may have changed the book.
        const std::size_t at = Position(id);
        if (at == m_orders->size())
            continue;
        // Ownership is read from the record, so this has to come before the erase.
        if (IsOwnOrder((*m_orders)[at]))
            DeleteFromDatabase(id);
        order::Orders& book = Book();
        book.erase(book.begin() + static_cast<std::ptrdiff_t>(at));
        // Positions behind the erased order are now one lower, which makes any index built earlier
        // stale.
        ++m_bookShape;
        removed = true;
        emit OrderDeleted(id);
    }
    if (removed)
        emit OrdersListChanged();
}

// Own orders go to the store whether they are new or already known. The list change is signalled
// once at the end, even for an empty list.
void OrderServiceClient::AddOrders(const order::Orders& orders)
{
    BookIndex index = IndexBook();
    for (const order::Order& received : orders) {
        if (IsOwnOrder(received))
            UpdateDatabase(received);
        Merge(received, index);
    }
    emit OrdersListChanged();
}

// Updates known orders only; an id missing from the book is skipped, not added. Signals come from
// comparing the received flags with the previous ones, so a repeated update with the same flags
// raises only OrdersListChanged.
void OrderServiceClient::ModifyOrders(const order::Orders& orders)
{
    for (const order::Order& received : orders) {
        // Receivers of the signals below may read the book, which still holds the previous
        // record until the end of the step; the index survives changes they make to it.
        const std::size_t at = Position(received.id);
        if (at == m_orders->size())
            continue;
        // A copy, because a receiver may change the book and leave a reference into it dangling.
        const order::Order previous = (*m_orders)[at];
        if (IsOwnOrder(received)) {
            UpdateDatabase(received);
            if (received.is_accepted != previous.is_accepted) {
                if (received.is_accepted)
                    emit OrderAccepted(received);
                else
                    emit OrderDeclined(received);
            }
        }
        if (IsOwnAccept(received) && received.is_swapping != previous.is_swapping) {
            // Only an accept the book already shows as this installation's can be approved: a
            // maker may name anybody as the taker of its order.
            if (!received.is_swapping)
                emit OrderAcceptDeclined(received);
            else if (previous.is_accepted && IsOwnAccept(previous))
                emit OrderAcceptApproved(received);
        }
        // Searched again since a receiver may have moved or deleted the order; a deleted one is
        // not put back.
        if (const std::size_t now = Position(received.id); now != m_orders->size())
            Book()[now] = received;
    }
    emit OrdersListChanged();
}

// Reads the store on its own thread and signals only orders neither accepted nor swapping. The
// store handle and client id are captured by value, as they are at the time of the call. A failed
// read or an empty result signals nothing.
void OrderServiceClient::LoadPlacedOrders()
{
    if (!m_store)
        return;
    m_storeThread.submit([this, store = m_store, owner = m_clientId] {
        const std::optional<order::Orders> stored = store->LoadOrders(owner);
        if (!stored)
            return;
        order::Orders placed;
        std::copy_if(stored->begin(), stored->end(), std::back_inserter(placed),
            [](const order::Order& order) { return !order.is_accepted && !order.is_swapping; });
        if (!placed.empty())
            emit PlacedOrdersLoaded(placed);
    });
}

void OrderServiceClient::LoadSwapOrders()
{
    if (!m_store)
        return;
    m_storeThread.submit([this, store = m_store, owner = m_clientId] {
        const std::optional<order::Orders> swapping = store->LoadSwappingOrders(owner);
        if (swapping && !swapping->empty())
            emit SwapOrdersLoaded(*swapping);
    });
}

void OrderServiceClient::OnPlacedOrdersLoaded(const order::Orders& orders)
{
    SendOrders(method::kLoadPlacedOrders, orders);
}

void OrderServiceClient::OnSwapOrdersLoaded(const order::Orders& orders)
{
    SendOrders(method::kLoadSwapOrders, orders);
}

// The job takes its own copy of the order, so it does not depend on how long the caller's record
// lives. Without a store this does nothing.
void OrderServiceClient::UpdateDatabase(const order::Order& order)
{
    if (m_store)
        m_storeThread.submit([store = m_store, order] { store->SaveOrder(order); });
}

void OrderServiceClient::DeleteFromDatabase(const order::OrderId& orderId)
{
    if (m_store)
        m_storeThread.submit([store = m_store, orderId, owner = m_clientId] { store->DeleteOrder(orderId, owner); });
}

bool OrderServiceClient::IsOwnOrder(const order::Order& order) const
{
    return order.maker.id == m_clientId;
}

// An order without a taker is nobody's accept.
bool OrderServiceClient::IsOwnAccept(const order::Order& order) const
{
    return order.taker && order.taker->id == m_clientId;
}

// Scans the book and returns its end when the id is absent. The iterator must not be kept across a
// call to Book, which may put another vector in place.
order::Orders::const_iterator OrderServiceClient::Find(const order::OrderId& orderId) const
{
    return std::find_if(
        m_orders->begin(), m_orders->end(), [&orderId](const order::Order& order) { return order.id == orderId; });
}

// The book's size stands for "not found". Unlike an iterator, a position stays right when Book
// swaps in a copy.
std::size_t OrderServiceClient::Position(const order::OrderId& orderId) const
{
    return static_cast<std::size_t>(Find(orderId) - m_orders->begin());
}

// Every write to the book's records goes through here. While a caller holds the pointer from
// SharedOrders the count is 2, so the first write copies; the count of the copy is 1 and later
// writes change it in place.
order::Orders& OrderServiceClient::Book()
{
    // Whoever holds the shared book keeps it as it was: the change goes to a copy of its own. A
    // holder on another thread that let go of it has done its reading before we write (the fence
    // pairs with its release of the count).
    if (m_orders.use_count() > 1)
        m_orders = std::make_shared<order::Orders>(*m_orders);
    else
        std::atomic_thread_fence(std::memory_order_acquire);
    return *m_orders;
}

// The reference is for immediate use, as the next change may replace or reallocate the vector;
// SharedOrders gives a lasting snapshot.
const order::Orders& OrderServiceClient::GetOrders() const
{
    return *m_orders;
}

std::shared_ptr<const order::Orders> OrderServiceClient::SharedOrders() const
{
    return m_orders;
}

// Both flags must match exactly: (true, false) gives own orders that are accepted but not
// swapping.
order::Orders OrderServiceClient::GetMyOrders(bool isAccepted, bool isSwapping) const
{
    order::Orders mine;
    std::copy_if(m_orders->begin(), m_orders->end(), std::back_inserter(mine),
        [this, isAccepted, isSwapping](const order::Order& order) {
            return IsOwnOrder(order) && order.is_accepted == isAccepted && order.is_swapping == isSwapping;
        });
    return mine;
}

bool OrderServiceClient::IsMyOrder(const order::OrderId& orderId) const
{
    const auto entry = Find(orderId);
    return entry != m_orders->end() && IsOwnOrder(*entry);
}

// When the id is unknown, `order` keeps what the caller had in it.
bool OrderServiceClient::FindOrder(const order::OrderId& orderId, order::Order& order) const
{
    const auto entry = Find(orderId);
    if (entry == m_orders->end())
        return false;
    order = *entry;
    return true;
}

bool OrderServiceClient::IAmAcceptor(const order::OrderId& orderId) const
{
    const auto entry = Find(orderId);
    return entry != m_orders->end() && IsOwnAccept(*entry);
}

// Only requests noted in m_acceptRequests matter here. The entry goes whether the accept was
// refused or not, so a second response with the same id does nothing.
void OrderServiceClient::OnResponse(const QUuid& requestId, bool refused)
{
    const auto accept = m_acceptRequests.find(requestId);
    if (accept == m_acceptRequests.end())
        return;
    // Copied out first, since the erase destroys the entry.
    const order::OrderId orderId = accept->second;
    m_acceptRequests.erase(accept);
    if (refused) {
        KLOG(kOrderServiceClientIncomingLog, kalvren::log::warning) << "The service refused the accept of order " << orderId;
        emit OrderAcceptRefused(orderId);
    }
}

} // namespace kalvren::orderservice
