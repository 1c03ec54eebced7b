/*
 * Scripts one client of the order book over a WebSocket for tests. Received texts stay in
 * m_client; AllFrames() parses them anew on each call, and the other lookups filter its result, so
 * no parsed copy can go stale. The waits spin the event loop until a condition on those frames
 * holds or time runs out, so each must be called on a thread where the socket's events can be
 * handled. Requests carry an id made here, by which the response is found later.
 */
#include "support/OrderBookTestClient.h"

#include "orderservice/ClientDataPayload.h"
#include "orderservice/OrdersPayload.h"
#include "orderservice/ProtocolFrame.h"
#include "orderservice/TransientPayload.h"
#include "support/EventLoop.h"

#include "client-data.pb.h"

namespace kalvren::test {
namespace {

nlohmann::json Parse(const QString& text)
{
    // With exceptions turned off, malformed text gives a discarded value instead of a throw. Its
    // is_object() is false, and that is how both callers drop it.
    return nlohmann::json::parse(text.toStdString(), nullptr, false);
}

} // namespace

OrderBookTestClient::OrderBookTestClient(const QString& secret, bool testnet)
    : m_secret(secret), m_identity(keys::PublicIdentity(secret)), m_testnet(testnet), m_client(secret)
{
    // The socket is also the context object, so these connections end with m_client. As the last
    // member it is destroyed before the fields the lambdas write.
    QObject::connect(&m_client.Socket(), &QWebSocket::textMessageReceived, &m_client.Socket(),
        [this](const QString& text) { OnText(text); });
    QObject::connect(&m_client.Socket(), &QWebSocket::connected, &m_client.Socket(), [this] { m_wasConnected = true; });
}

void OrderBookTestClient::OnText(const QString& text)
{
    const auto frame = Parse(text);
    // The object test must come first, since value() throws on any other kind of JSON. A
    // "client_data" frame without an id is a notification and gets no answer.
    if (!frame.is_object() || frame.value("method", "") != "client_data" || !frame.contains("id"))
        return;
    peertopeer::protocol::ClientData data;
    data.set_action(peertopeer::protocol::response_client_data_action);
    data.set_is_testnet(m_testnet);
    const orderservice::client_data_payload::ClientDataPayload answer(Id(), data.SerializeAsString());
    nlohmann::json params;
    to_json(params, answer);
    // The answer goes out as a request of its own with a fresh id; the id of the server's frame is
    // not echoed.
    Request("client_data", params);
}

bool OrderBookTestClient::Open(quint16 port, bool awaitBook)
{
    // Counted before connecting, so that a book kept from an earlier connection is not taken for
    // the new one: with one "init_orders" already there, the wait is for the second.
    const std::size_t books = Frames("init_orders").size();
    m_client.Open(port);
    if (!awaitBook)
        return SpinUntil([this] { return m_wasConnected; }, std::chrono::seconds(10));
    return AwaitMethod("init_orders", books).has_value();
}

void OrderBookTestClient::Close()
{
    m_client.Socket().close();
    // close() only begins the closing handshake, so the loop has to turn until the socket reports
    // the end. After 10 s this returns all the same, without telling the caller.
    SpinUntil([this] { return !m_client.IsConnected(); }, std::chrono::seconds(10));
}

std::string OrderBookTestClient::Id() const
{
    return m_identity.toString().toStdString();
}

QUuid OrderBookTestClient::Request(const std::string& method, const nlohmann::json& params)
{
    const QUuid id = QUuid::createUuid();
    m_client.Socket().sendTextMessage(orderservice::WriteRequest(method, params, id));
    return id;
}

QUuid OrderBookTestClient::RequestAsSelf(const std::string& method, nlohmann::json params)
{
    // params is a copy, so the caller's JSON stays as it was. A null value becomes an object here,
    // and a "client_id" already present is overwritten.
    params["client_id"] = Id();
    return Request(method, params);
}

void OrderBookTestClient::Notify(const std::string& method, const nlohmann::json& params)
{
    m_client.Socket().sendTextMessage(orderservice::WriteNotification(method, params));
}

void OrderBookTestClient::SendText(const QString& text)
{
    m_client.Socket().sendTextMessage(text);
}

void OrderBookTestClient::SendBinary(const QByteArray& bytes)
{
    m_client.Socket().sendBinaryMessage(bytes);
}

bool OrderBookTestClient::Sync()
{
    // An error response counts as well, because AwaitResponse() matches by id and does not look at
    // the outcome.
    return AwaitResponse(Request("test_sync", nlohmann::json::object())).has_value();
}

std::optional<nlohmann::json> OrderBookTestClient::AwaitResponse(const QUuid& id, std::chrono::milliseconds timeout)
{
    const std::string idText = id.toString().toStdString();
    std::optional<nlohmann::json> found;
    SpinUntil(
        [&] {
            for (const auto& frame : AllFrames()) {
                const auto frameId = frame.find("id");
                // A frame with both "method" and "id" is a request from the server, so only frames
                // without a method can be responses. Ids are compared as braced text, the form
                // QUuid::toString() gives.
                if (!frame.contains("method") && frameId != frame.end() && *frameId == idText) {
                    found = frame;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

std::optional<nlohmann::json> OrderBookTestClient::AwaitMethod(
    const std::string& method, std::size_t skip, std::chrono::milliseconds timeout)
{
    if (!SpinUntil([&] { return Frames(method).size() > skip; }, timeout))
        return std::nullopt;
    // skip doubles as a zero-based index: with skip 2 the wait ends once three such frames are
    // there, and the third, at(2), is returned.
    return Frames(method).at(skip);
}

std::vector<nlohmann::json> OrderBookTestClient::Frames(const std::string& method) const
{
    std::vector<nlohmann::json> frames;
    for (const auto& frame : AllFrames()) {
        if (frame.value("method", "") == method)
            frames.push_back(frame);
    }
    return frames;
}

std::vector<nlohmann::json> OrderBookTestClient::AllFrames() const
{
    std::vector<nlohmann::json> frames;
    for (const QString& text : m_client.Texts()) {
        auto frame = Parse(text);
        if (frame.is_object())
            frames.push_back(std::move(frame));
    }
    return frames;
}

void OrderBookTestClient::SendPeerMessage(const std::string& to, const peertopeer::protocol::GenericP2pMessage& message)
{
    Notify("transient", orderservice::transient_payload::TransientPayload(Id(), to, message.SerializeAsString()));
}

std::vector<peertopeer::protocol::GenericP2pMessage> OrderBookTestClient::RelayedMessages() const
{
    std::vector<peertopeer::protocol::GenericP2pMessage> messages;
    for (const auto& frame : Frames("transient")) {
        const auto payload = frame.at("params").get<orderservice::transient_payload::TransientPayload>();
        const auto bytes = payload.DecodeData(log::Common);
        peertopeer::protocol::GenericP2pMessage message;
        if (bytes && message.ParseFromString(*bytes))
            messages.push_back(message);
    }
    return messages;
}

std::optional<std::string> OrderBookTestClient::PlaceOrder(const orderservice::order::Order& order)
{
    // Taken before the request is sent, because the update that announces the order may arrive
    // ahead of the response.
    const std::size_t updates = Frames("update").size();
    nlohmann::json params;
    orderservice::orders_payload::OrdersPayload payload;
    payload.client_id = Id();
    payload.orders = { order };
    to_json(params, payload);
    const auto response = AwaitResponse(Request("add_orders", params));
    if (!response || !response->contains("result"))
        return std::nullopt;
    // Updates may carry only other clients' orders, so the search moves on one at a time: with 3
    // kept before the request, it looks at index 3, then 4. Each step waits with a time-out of its
    // own, so the whole search can last longer than one.
    for (std::size_t skip = updates;; ++skip) {
        const auto update = AwaitMethod("update", skip);
        if (!update)
            return std::nullopt;
        for (const auto& added : update->at("params").value("new_orders", nlohmann::json::array())) {
            // The order is recognised by its maker, as its id is not known yet; the first new
            // order of this client is the one returned.
            if (added.at("maker").at("id") == Id())
                return added.at("id").get<std::string>();
        }
    }
}

bool OrderBookTestClient::AwaitNewOrder(const std::string& id, std::chrono::milliseconds timeout)
{
    return SpinUntil(
        [&] {
            // Searches all updates kept so far, including those that came before the call, so an
            // order announced early is still found.
            for (const auto& update : Frames("update")) {
                for (const auto& added : update.at("params").value("new_orders", nlohmann::json::array())) {
                    if (added.at("id") == id)
                        return true;
                }
            }
            return false;
        },
        timeout);
}

// By default 0.5 BTC against 8 ETH. Amounts are passed on as text, and the remaining fields of the
// order keep their defaults.
orderservice::order::Order MakeBookOrder(const std::string& alphaAmount, const std::string& betaAmount)
{
    orderservice::order::Order order;
    order.alpha_asset.name = "BTC";
    order.alpha_asset.nominal_amount = alphaAmount;
    order.beta_asset.name = "ETH";
    order.beta_asset.nominal_amount = betaAmount;
    return order;
}

} // namespace kalvren::test
