#pragma once

#include "keys/ServiceIdentity.h"
#include "orderservice/Order.h"
#include "support/WebSocketTestClient.h"

#include "generic-p2p-message.pb.h"

#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kalvren::test {

// A scripted order-book client over a raw WebSocket on loopback, whose Origin is the private
// identity `secret` (any text, to try what the server makes of it): answers the server's
// "client_data" request with its own network flag (and nothing else unasked), keeps every
// received frame as JSON, and sends whatever frames a test writes.
class OrderBookTestClient {
public:
    explicit OrderBookTestClient(const QString& secret = keys::NewPrivateIdentity(), bool testnet = true);

    // Connects and waits until the server has sent "init_orders" (or, with `awaitBook` false,
    // until the handshake has completed, even when the server closed the socket since).
    // False on time-out.
    bool Open(quint16 port, bool awaitBook = true);
    void Close();
    bool IsConnected() const { return m_client.IsConnected(); }

    const QString& Secret() const { return m_secret; }
    // The public identity of the secret, as the server knows the client.
    const QUuid& Identity() const { return m_identity; }
    // The braced public identity text, as "client_id" carries it.
    std::string Id() const;

    // Sends a request with the given params; its id.
    QUuid Request(const std::string& method, const nlohmann::json& params);
    // The same with "client_id" set to this client's id.
    QUuid RequestAsSelf(const std::string& method, nlohmann::json params);
    void Notify(const std::string& method, const nlohmann::json& params);
    void SendText(const QString& text);
    void SendBinary(const QByteArray& bytes);

    // Waits for the response to a request: its "result" or "error" member's owner.
    std::optional<nlohmann::json> AwaitResponse(
        const QUuid& id, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until a frame with that method has arrived after the first `skip` of them.
    std::optional<nlohmann::json> AwaitMethod(
        const std::string& method, std::size_t skip = 0, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Waits until the server has handled every frame this client sent before, and this client
    // has received every frame the server sent it until then: a request of no method the
    // server knows, answered in turn. False on time-out.
    bool Sync();
    // Received frames with that "method", in order of arrival.
    std::vector<nlohmann::json> Frames(const std::string& method) const;
    // Every received frame, in order of arrival.
    std::vector<nlohmann::json> AllFrames() const;

    // Sends `message` to the client of public identity `to` (braced), relayed by the server.
    void SendPeerMessage(const std::string& to, const peertopeer::protocol::GenericP2pMessage& message);
    // The peer messages the server relayed to this client so far, in order of arrival; frames
    // whose data does not unpack are left out.
    std::vector<peertopeer::protocol::GenericP2pMessage> RelayedMessages() const;

    // Places one order and returns the id the server gave it (from the next "update").
    std::optional<std::string> PlaceOrder(const orderservice::order::Order& order);
    // Waits until an "update" announced that order as new. Each client's copy of an update
    // arrives on its own connection, so another client may hear of it later than its maker.
    bool AwaitNewOrder(const std::string& id, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void OnText(const QString& text);

    QString m_secret;
    QUuid m_identity;
    bool m_testnet;
    bool m_wasConnected = false;
    WebSocketTestClient m_client;
};

// An order with both sides filled in, as a client places it.
orderservice::order::Order MakeBookOrder(const std::string& alphaAmount = "0.5", const std::string& betaAmount = "8");

} // namespace kalvren::test
