#include "orderservice/OrderServiceClient.h"

#include "api/ReconnectHelper.h"
#include "keys/KeyFile.h"
#include "keys/ServiceIdentity.h"
#include "network/CertificatePins.h"
#include "orderservice/AcceptOrderPayload.h"
#include "orderservice/ApproveAcceptOrderPayload.h"
#include "orderservice/ClientDataPayload.h"
#include "orderservice/ClientJsonRpcVisitor.h"
#include "orderservice/DeclineAcceptOrderPayload.h"
#include "orderservice/DeleteOrdersPayload.h"
#include "orderservice/OrdersPayload.h"
#include "orderservice/ProtocolFrame.h"
#include "orderservice/ProtocolMethods.h"
#include "orderservice/SequentialReader.h"
#include "orderservice/ServiceSocket.h"
#include "orderservice/SwapPayload.h"
#include "orderservice/TransientPayload.h"

#include <QMetaEnum>

#include <nlohmann/json.hpp>

namespace kalvren::orderservice {
namespace {

constexpr auto kOrderServiceClientLog = kalvren::log::OrderServiceClient;
// Frames up to this length, in characters, read within a millisecond or so: they are read on the
// client's thread when nothing is queued before them, the longer ones on the reader's thread.
constexpr qsizetype kOrderServiceClientInlineFrameChars = 64 * 1024;

using kalvren::core::api::NotificationType;

template <typename Enum> QString EnumeratorName(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value)));
}

} // namespace

OrderServiceClient::OrderServiceClient(
    core::api::IConfigurator* configurator, QObject* parent, const OrderServiceClientTiming& timing)
    : IPeerToPeerProvider(parent)
    , m_privateIdentity(KeyFile::LoadPrivateIdentity())
    , m_clientId(keys::PublicIdentity(m_privateIdentity).toString().toStdString())
    , m_networkIdentity { network_identity::NetworkIdentityType::order_service, m_clientId }
    , m_reader(std::make_unique<SequentialReader>(this))
{
    if (configurator == nullptr || !configurator->GetConfig(m_config)) {
        KLOG(kOrderServiceClientLog, kalvren::log::error) << "No configuration";
    }

    // The self-signed certificates let through are pinned on first use.
    m_socket = std::make_unique<ServiceSocket>(
        m_privateIdentity, kMaxFrameBytes, core::CertificatePins(), kOrderServiceClientLog);
    ServiceSocket* socket = m_socket.get();
    connect(socket, &ServiceSocket::Connected, this, &OrderServiceClient::OnWebSocketConnected);
    connect(socket, &ServiceSocket::Disconnected, this, &OrderServiceClient::OnWebSocketDisconnected);
    connect(socket, &ServiceSocket::ErrorOccurred, this, &OrderServiceClient::OnWebSocketError);
    connect(socket, &ServiceSocket::StateChanged, this, &OrderServiceClient::OnWebSocketStateChanged);
    connect(socket, &ServiceSocket::TextMessageReceived, this, &OrderServiceClient::OnNewTextMessage);
    connect(socket, &ServiceSocket::BinaryMessageReceived, this, &OrderServiceClient::OnNewBinaryMessage);

    qRegisterMetaType<order::Order>("kalvren::orderservice::order::Order");
    qRegisterMetaType<order::Orders>("kalvren::orderservice::order::Orders");
    connect(this, &OrderServiceClient::PlacedOrdersLoaded, this, &OrderServiceClient::OnPlacedOrdersLoaded,
        Qt::QueuedConnection);
    connect(this, &OrderServiceClient::SwapOrdersLoaded, this, &OrderServiceClient::OnSwapOrdersLoaded,
        Qt::QueuedConnection);

    // A refused TLS handshake ends in a socket error, so certificate complaints need no
    // reconnection of their own: one armed for an accepted complaint would abort a handshake
    // that takes longer than the delay, again and again on a slow link.
    connect(this, &OrderServiceClient::Connected, Reconnection(), &core::api::ReconnectHelper::OnConnected);
    connect(Reconnection(), &core::api::ReconnectHelper::Reconnect, this, &OrderServiceClient::Reconnect);
    connect(socket, &ServiceSocket::ErrorOccurred, Reconnection(), &core::api::ReconnectHelper::OnDisconnected);
    Reconnection()->SetBackOff(timing.firstReconnectMs, timing.reconnectCeilingMs);
}

void OrderServiceClient::SetOrderStore(std::shared_ptr<const OrderStore> store)
{
    m_store = std::move(store);
}

void OrderServiceClient::WaitForStore()
{
    m_storeThread.wait_until_idle();
}

OrderServiceClient::~OrderServiceClient()
{
    // First, so that no frame read from here on reaches the half-destroyed client.
    m_reader.reset();
    m_socket.reset();
    // The loading tasks emit this client's signals; none may outlive it.
    WaitForStore();
    // A signals object without a parent would have no owner.
    if (Signals()->parent() == nullptr)
        delete Signals();
}

QString OrderServiceClient::ServiceName() const
{
    return QStringLiteral("OrderServiceClient");
}

log::Instance OrderServiceClient::LogInstance() const
{
    return kOrderServiceClientLog;
}

void OrderServiceClient::Connect()
{
    KLOG(kOrderServiceClientLog, kalvren::log::verbose) << "Connect";
    const auto address = m_config.GetOrderServerAddress();
    if (!address || !config::NamesAServer(*address)) {
        KLOG(kOrderServiceClientLog, kalvren::log::info) << "No order-book server is configured";
        return;
    }
    m_outage.Attempted();
    m_socket->Open(*address);
}

void OrderServiceClient::Disconnect()
{
    KLOG(kOrderServiceClientLog, kalvren::log::verbose) << "Disconnect";
    m_socket->Abort();
    // The socket tells nothing more of the connection it ended: callers see it ended now. Ended
    // by the wallet itself (a stop, a restart), it is no outage of the server.
    if (IsConnected())
        EndConnection(false);
}

void OrderServiceClient::Reconnect()
{
    emit ConnectionNotification(NotificationType::Warning, CreateInfoMessage(QStringLiteral("reconnect")));
    KLOG(kOrderServiceClientLog, kalvren::log::verbose) << "Reconnect";
    Disconnect();
    Connect();
}

bool OrderServiceClient::IsConnected() const
{
    return GetConnectionState() == ConnectionState::Connected;
}

void OrderServiceClient::OnWebSocketConnected()
{
    SetConnectionState(ConnectionState::Connected);
    emit ConnectionNotification(
        NotificationType::Success, CreateInfoMessage(QStringLiteral("connected to Order server")));
    if (const auto outage = m_outage.Reached()) {
        KLOG(kOrderServiceClientLog, kalvren::log::warning) << "The order server is reachable again " << *outage;
    }
    KLOG(kOrderServiceClientLog, kalvren::log::verbose) << "Connected to Order server";
}

void OrderServiceClient::OnWebSocketDisconnected()
{
    EndConnection(true);
}

void OrderServiceClient::EndConnection(bool lost)
{
    // The frames received before the loss still change the book first.
    RunInFrameOrder([this] { ForgetConnection(); });
    SetConnectionState(ConnectionState::Disconnected);
    Reconnection()->OnDisconnected();
    emit ConnectionNotification(
        NotificationType::Warning, CreateInfoMessage(QStringLiteral("disconnected from Order server")));
    if (lost)
        LogFailure(QStringLiteral("Disconnected from Order server"));
    else
        KLOG(kOrderServiceClientLog, kalvren::log::verbose) << "Disconnected from Order server";
}

void OrderServiceClient::ForgetConnection()
{
    // No answer comes on a lost connection; the next book tells what became of the accepts.
    m_acceptRequests.clear();
    m_orders = std::make_shared<order::Orders>();
    ++m_bookShape;
    emit OrdersListChanged();
}

void OrderServiceClient::OnWebSocketError(QAbstractSocket::SocketError error)
{
    const QString name = EnumeratorName(error);
    emit ConnectionNotification(NotificationType::Error, CreateInfoMessage(QStringLiteral("socket error - ") + name));
    LogFailure(QStringLiteral("Socket error - ") + name);
}

void OrderServiceClient::LogFailure(const QString& what)
{
    if (m_outage.Failed())
        KLOG(kOrderServiceClientLog, kalvren::log::warning) << "The order server cannot be reached: " << what;
    else
        KLOG(kOrderServiceClientLog, kalvren::log::verbose) << what;
}

void OrderServiceClient::RetryNow()
{
    if (GetServiceState() == ServiceState::Running && !IsConnected())
        Reconnection()->OnReconnect();
}

void OrderServiceClient::OnWebSocketStateChanged(QAbstractSocket::SocketState state)
{
    KLOG(kOrderServiceClientLog, kalvren::log::verbose) << "Socket state changed - " << EnumeratorName(state);
}

void OrderServiceClient::OnNewTextMessage(const QString& message)
{
    KLOG(kOrderServiceClientLog, kalvren::log::verbose) << "Received: " << message;
    const auto read = [this, message] {
        ClientJsonRpcVisitor visitor(*this);
        ReadFrame(message, visitor, kOrderServiceClientLog);
        return visitor.TakeAction();
    };
    if (m_queuedReads == 0 && message.size() <= kOrderServiceClientInlineFrameChars) {
        if (const std::function<void()> action = read())
            action();
        return;
    }

    Enqueue(read);
}

void OrderServiceClient::RunInFrameOrder(std::function<void()> action)
{
    if (m_queuedReads == 0)
        action();
    else
        Enqueue([action = std::move(action)] { return action; });
}

void OrderServiceClient::Enqueue(std::function<std::function<void()>()> read)
{
    ++m_queuedReads;
    m_reader->Post([this, read = std::move(read)]() -> SequentialReader::Result {
        return [this, action = read()] {
            --m_queuedReads;
            if (action)
                action();
        };
    });
}

void OrderServiceClient::OnNewBinaryMessage(const QByteArray& message)
{
    KLOG(kOrderServiceClientLog, kalvren::log::verbose) << "Received: " << QString::fromUtf8(message);
}

void OrderServiceClient::SendTextMessage(const QString& text)
{
    m_socket->SendTextMessage(text);
}

network_identity::NetworkIdentity OrderServiceClient::NetworkIdentity() const
{
    return m_networkIdentity;
}

void OrderServiceClient::SetNetworkIdentity(const network_identity::NetworkIdentity& identity)
{
    m_networkIdentity = identity;
}

void OrderServiceClient::ConnectTo(const QString&) {}

void OrderServiceClient::SendTo(const QString& peer, const kalvren::peertopeer::protocol::GenericP2pMessage& message)
{
    if (!IsConnected())
        return;
    std::string bytes;
    if (!message.SerializeToString(&bytes)) {
        KLOG(kOrderServiceClientLog, kalvren::log::error) << "Failed to serialize generic p2p message";
        return;
    }
    const transient_payload::TransientPayload payload(m_clientId, peer.toStdString(), bytes);
    SendTextMessage(WriteNotification(method::kTransient, payload));
}

void OrderServiceClient::Send(const kalvren::peertopeer::protocol::ClientData& data)
{
    if (!IsConnected())
        return;
    std::string bytes;
    if (!data.SerializeToString(&bytes)) {
        KLOG(kOrderServiceClientLog, kalvren::log::error) << "Failed to create client data message!";
        return;
    }
    const client_data_payload::ClientDataPayload payload(m_clientId, bytes);
    SendTextMessage(WriteRequest(method::kClientData, payload));
}

void OrderServiceClient::AddOrder(const order::Order& order)
{
    if (!IsConnected())
        return;
    order::Order placed = order;
    placed.maker.id = m_clientId;
    placed.maker.network_identity = m_networkIdentity;
    SendOrders(method::kAddOrders, { placed });
}

void OrderServiceClient::AcceptOrder(const order::OrderId& orderId)
{
    if (!IsConnected())
        return;
    accept_order_payload::AcceptOrderPayload payload;
    payload.client_id = m_clientId;
    payload.order_id = orderId;
    payload.network_identity = m_networkIdentity;
    const QUuid requestId = QUuid::createUuid();
    m_acceptRequests.emplace(requestId, orderId);
    SendTextMessage(WriteRequest(method::kAcceptOrder, payload, requestId));
}

void OrderServiceClient::ApproveAcceptOrder(const order::OrderId& orderId)
{
    if (!IsConnected())
        return;
    approve_accept_order_payload::ApproveAcceptOrderPayload payload;
    payload.client_id = m_clientId;
    payload.order_id = orderId;
    SendTextMessage(WriteRequest(method::kApproveAcceptOrder, payload));
}

void OrderServiceClient::DeclineAcceptOrder(const order::OrderId& orderId)
{
    if (!IsConnected())
        return;
    decline_accept_order_payload::DeclineAcceptOrderPayload payload;
    payload.client_id = m_clientId;
    payload.order_id = orderId;
    payload.reason = "because";
    SendTextMessage(WriteRequest(method::kDeclineAcceptOrder, payload));
}

void OrderServiceClient::DeleteOrder(const order::OrderId& orderId)
{
    if (!IsConnected())
        return;
    delete_orders_payload::DeleteOrdersPayload payload;
    payload.client_id = m_clientId;
    payload.orders_ids = { orderId };
    SendTextMessage(WriteRequest(method::kDeleteOrders, payload));
}

void OrderServiceClient::SwapNotification(const order::Order& swap, const std::string& action)
{
    if (!IsConnected())
        return;
    swap_payload::SwapPayload payload;
    payload.client_id = m_clientId;
    payload.order = swap;
    payload.action = action;
    SendTextMessage(WriteNotification(method::kSwap, payload));
}

void OrderServiceClient::SendOrders(std::string_view method, const order::Orders& orders)
{
    orders_payload::OrdersPayload payload;
    payload.client_id = m_clientId;
    payload.orders = orders;
    SendTextMessage(WriteRequest(method, payload));
}

} // namespace kalvren::orderservice
