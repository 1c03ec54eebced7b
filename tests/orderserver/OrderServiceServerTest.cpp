/*
 * Runs a real order server on a local port and checks over real connections what its clients are
 * answered, told and refused. A test connects clients, which go through the opening exchange,
 * sends requests whose answers Outcome turns into one number, and waits for the "update" frames
 * that announce changes to the others. Updates are collected and sent on a tick, so a test counts
 * the frames a client has before an action and awaits the one after that count. Where it matters
 * what falls into one tick, the test holds the tick and sends the batch itself. The server's state
 * is read as a newcomer sees it, by connecting once more and taking the book.
 */
#include "orderserver/OrderServiceServer.h"

#include "orderservice/ClientDataPayload.h"
#include "orderservice/OrderRequestPayload.h"
#include "orderservice/OrdersPayload.h"
#include "support/EventLoop.h"
#include "support/OrderBookTestClient.h"
#include "support/TestCertificate.h"
#include "support/WorkingDirectory.h"

#include "client-data.pb.h"
#include "order-request.pb.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace order_service_server_test {

using kalvren::orderservice::OrderServiceServer;
using kalvren::test::MakeBookOrder;
using kalvren::test::OrderBookTestClient;
using nlohmann::json;
using namespace std::chrono_literals;

class OrderServiceServerTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the certificate exists by the time SetUp
    // starts a server with it.
    static void SetUpTestSuite() { s_certificate = new kalvren::test::TestCertificate("orders-test"); }
    static void TearDownTestSuite()
    {
        delete s_certificate;
        s_certificate = nullptr;
    }

    void SetUp() override { StartServer({}); }

    // Replaces the server with one of these limits.
    void StartServer(const kalvren::config::ServerLimits& limits)
    {
        // The old server goes before the new one is built. Clients connected to it are of no use
        // afterwards, so a test that wants its own limits calls StartServer before it connects
        // anybody.
        m_server.reset();
        kalvren::config::NetworkServerConfig config;
        config.listen_address = QHostAddress::LocalHost;
        // Port 0 has the system pick a free port, so parallel runs do not collide. The real number
        // is known only once the server listens, hence Port() below; a 0 there means that
        // listening failed.
        config.listen_port = 0;
        config.limits = limits;
        // Has to stand before the server is built: the constructor then runs with the
        // certificate's folder as the working directory.
        const kalvren::test::WorkingDirectory directory(QFileInfo(s_certificate->CertificatePath()).absolutePath());
        // The first argument makes this a testnet server. The clients' default matches it; one
        // opened with testnet=false is turned away.
        m_server = std::make_unique<OrderServiceServer>(true, config);
        ASSERT_NE(m_server->ListenPort(), 0);
    }

    quint16 Port() const { return m_server->ListenPort(); }

    // A client that has finished its opening exchange.
    std::unique_ptr<OrderBookTestClient> Connect(const QString& secret = kalvren::keys::NewPrivateIdentity())
    {
        auto client = std::make_unique<OrderBookTestClient>(secret);
        // An expectation and not an assertion, because ASSERT_TRUE returns without a value and
        // cannot be used here. After a failed opening the caller still gets a client, and the
        // failure is already recorded.
        EXPECT_TRUE(client->Open(Port()));
        return client;
    }

    // The book as a newly connected client receives it.
    json Book()
    {
        // Reading the book costs a connection under a new identity, which counts against the
        // server's connection limits. That identity has no orders, so its leaving announces
        // nothing.
        auto client = Connect();
        const auto books = client->Frames("init_orders");
        // Without a book the result is JSON null, which has size 0 like an empty array; a failed
        // opening is reported by Connect.
        return books.empty() ? json() : books.front().at("params").at("orders");
    }

    static inline kalvren::test::TestCertificate* s_certificate = nullptr;
    // Clients are locals of the tests, so they are gone before the fixture destroys the server.
    std::unique_ptr<OrderServiceServer> m_server;
};

// Has no "client_id", without which the server answers kInvalidParams. Send it with RequestAsSelf,
// which adds the sender's.
json OrderIdParams(const std::string& id)
{
    return { { "order_id", id } };
}

// The network identity it names is not the taker's: the server takes the taker's own.
json AcceptParams(const std::string& id)
{
    return { { "order_id", id }, { "network_identity", { { "type", "ipv4" }, { "id", "10.0.0.1" } } } };
}

// The client id is a parameter of its own, so that a test can send orders in the name of somebody
// other than the sender.
json OrdersParams(const std::string& clientId, const kalvren::orderservice::order::Orders& orders)
{
    kalvren::orderservice::orders_payload::OrdersPayload payload;
    payload.client_id = clientId;
    payload.orders = orders;
    json params;
    to_json(params, payload);
    return params;
}

json OrderJson(const kalvren::orderservice::order::Order& order)
{
    json text;
    to_json(text, order);
    return text;
}

// The code of an error response; 0 for "OK"; nothing without a response.
std::optional<std::int64_t> Outcome(const std::optional<json>& response)
{
    // An empty optional equals no number, so a response that never came fails a comparison with 0
    // as well as one with an error code.
    if (!response)
        return std::nullopt;
    if (response->at("result").contains("error"))
        return response->at("result").at("error").at("code").get<std::int64_t>();
    // A result that is neither an error nor "OK" becomes -1, so that it cannot pass for a success.
    return response->at("result").at("message") == "OK" ? 0 : -1;
}

// Keeps the order of the list. Comparing the result with a vector of one id also proves that there
// is no second order.
std::vector<std::string> Ids(const json& orders)
{
    std::vector<std::string> ids;
    for (const auto& order : orders)
        ids.push_back(order.at("id").get<std::string>());
    return ids;
}

bool HasOrderOf(const json& orders, const std::string& makerId)
{
    return std::any_of(
        orders.begin(), orders.end(), [&](const json& order) { return order.at("maker").at("id") == makerId; });
}

TEST_F(OrderServiceServerTest, OpeningExchangeAsksForDataThenForOrdersThenSendsTheBook)
{
    // The order is placed before the newcomer arrives, so the book it receives has something to
    // show.
    auto maker = Connect();
    const auto placed = maker->PlaceOrder(MakeBookOrder());
    ASSERT_TRUE(placed);

    auto newcomer = Connect();
    std::vector<std::string> methods;
    for (const auto& frame : newcomer->AllFrames()) {
        // Responses carry no "method"; what remains are the requests and notifications of the
        // server, in the order of their arrival.
        if (frame.contains("method"))
            methods.push_back(frame.at("method").get<std::string>());
    }
    // Keeps begin() + 4 within the vector. Only the first four are compared, since updates may
    // follow the book.
    ASSERT_GE(methods.size(), 4U);
    EXPECT_EQ(std::vector<std::string>(methods.begin(), methods.begin() + 4),
        (std::vector<std::string> { "client_data", "order_request", "order_request", "init_orders" }));

    const json ask = newcomer->Frames("client_data").at(0);
    EXPECT_TRUE(ask.contains("id"));
    EXPECT_EQ(ask.at("params").at("client_id"), newcomer->Id());
    kalvren::orderservice::client_data_payload::ClientDataPayload askPayload;
    from_json(ask.at("params"), askPayload);
    // The payload's data travels as encoded text. DecodeData gives the bytes of the protobuf
    // message, or nothing if the text cannot be decoded.
    const auto raw = askPayload.DecodeData(kalvren::log::OrderServiceServer);
    ASSERT_TRUE(raw);
    kalvren::peertopeer::protocol::ClientData data;
    ASSERT_TRUE(data.ParseFromString(*raw));
    EXPECT_EQ(data.action(), kalvren::peertopeer::protocol::request_client_data_action);
    // The question leaves the network flag unset although this server is a testnet one: it is the
    // client's answer that states a network.
    EXPECT_FALSE(data.is_testnet());

    const auto requests = newcomer->Frames("order_request");
    for (std::size_t i = 0; i < 2; ++i) {
        kalvren::orderservice::order_request::OrderRequestPayload payload;
        from_json(requests.at(i).at("params"), payload);
        kalvren::peertopeer::protocol::OrderRequest request;
        const auto bytes = payload.DecodeData(kalvren::log::OrderServiceServer);
        ASSERT_TRUE(bytes && request.ParseFromString(*bytes));
        // The loop index doubles as the expected action, so the enumeration's values 0 and 1 must
        // keep the sequence in which the server asks.
        EXPECT_EQ(static_cast<int>(request.action()), static_cast<int>(i)) << "placed orders first, then swaps";
    }

    const json book = newcomer->Frames("init_orders").at(0).at("params");
    EXPECT_EQ(book.at("client_id"), "");
    EXPECT_EQ(Ids(book.at("orders")), std::vector<std::string> { *placed });
}

TEST_F(OrderServiceServerTest, ClientOfTheOtherNetworkGetsNoOrdersAndIsClosed)
{
    auto maker = Connect();
    ASSERT_TRUE(maker->PlaceOrder(MakeBookOrder()));
    OrderBookTestClient stranger(kalvren::keys::NewPrivateIdentity(), /*testnet=*/false);
    // No book will come on this connection, so Open must not wait for one.
    ASSERT_TRUE(stranger.Open(Port(), /*awaitBook=*/false));
    // The closing is awaited first. Before it, an empty list of frames could just mean that they
    // were still on their way.
    EXPECT_TRUE(kalvren::test::SpinUntil([&] { return !stranger.IsConnected(); }, 10s));
    EXPECT_TRUE(stranger.Frames("order_request").empty());
    EXPECT_TRUE(stranger.Frames("init_orders").empty());
}

// Each answer has the whole book sent: answers nobody asked for would let one client make the
// server copy and queue it without end for a few bytes each.
TEST_F(OrderServiceServerTest, OnlyAskedForClientDataOpensTheExchange)
{
    auto maker = Connect();
    ASSERT_TRUE(maker->PlaceOrder(MakeBookOrder()));
    auto client = Connect();
    kalvren::peertopeer::protocol::ClientData data;
    data.set_action(kalvren::peertopeer::protocol::response_client_data_action);
    data.set_is_testnet(true);
    const kalvren::orderservice::client_data_payload::ClientDataPayload answer(client->Id(), data.SerializeAsString());
    json params;
    to_json(params, answer);

    // Counted after the opening exchange, which has already brought one book and two order
    // requests. The unasked answer is a well-formed one for the right network, so only its timing
    // can be the reason for the refusal.
    const std::size_t books = client->Frames("init_orders").size();
    EXPECT_EQ(Outcome(client->AwaitResponse(client->Request("client_data", params))),
        OrderServiceServer::kWrongOrderState);
    EXPECT_EQ(client->Frames("init_orders").size(), books);
    EXPECT_EQ(client->Frames("order_request").size(), 2U);

    // A further connection of the identity has the server ask both connections again.
    auto again = Connect(client->Secret());
    // The second argument is the number of such frames to pass over: with one book received so
    // far, this waits for the second.
    EXPECT_TRUE(client->AwaitMethod("init_orders", books));
    // One question from its own opening and one caused by the new connection. This time the answer
    // was asked for, so it brought a book.
    EXPECT_EQ(client->Frames("client_data").size(), 2U);
}

TEST_F(OrderServiceServerTest, NewOrdersAreOwnedByTheSenderOpenAndBatchedOnTheTick)
{
    auto maker = Connect();
    auto watcher = Connect();
    // What a client claims about a new order's id, maker, state or taker is not taken.
    auto claimed = MakeBookOrder("1", "2");
    claimed.id = "chosen-by-client";
    claimed.maker.id = watcher->Id();
    claimed.maker.network_identity = { kalvren::orderservice::network_identity::NetworkIdentityType::ipv4, "10.0.0.1" };
    claimed.is_accepted = true;
    claimed.is_swapping = true;
    // Maker and taker both name the watcher, a client that is really connected, so a claim that
    // was taken over would be a valid one and not merely nonsense.
    claimed.taker = kalvren::orderservice::order::Participant { watcher->Id(), {} };

    constexpr int kOrders = 10;
    // With the timer free, a tick could fall between two of the ten requests and split the batch.
    // While it is held, nothing is announced until SendPendingUpdates is called.
    m_server->SetUpdateTickHeld(true);
    std::vector<QUuid> requests;
    for (int i = 0; i < kOrders; ++i)
        requests.push_back(maker->Request("add_orders", OrdersParams(maker->Id(), { claimed })));
    // Waiting for the ten answers makes sure that the server holds the ten orders before the batch
    // is sent.
    for (const QUuid& id : requests)
        EXPECT_EQ(Outcome(maker->AwaitResponse(id)), 0);
    m_server->SendPendingUpdates();

    json added = json::array();
    std::size_t updates = 0;
    // Collects over as many updates as it takes, so a split batch is reported by the count below
    // and not by a missing order. An update without "new_orders" adds nothing.
    while (added.size() < kOrders) {
        const auto update = watcher->AwaitMethod("update", updates);
        ASSERT_TRUE(update) << "only " << added.size() << " orders announced";
        ++updates;
        for (const auto& order : update->at("params").value("new_orders", json::array()))
            added.push_back(order);
    }
    // One tick takes them all.
    EXPECT_EQ(updates, 1U);

    std::set<std::string> ids;
    for (const auto& order : added) {
        const std::string id = order.at("id");
        EXPECT_EQ(id.size(), OrderServiceServer::kOrderIdLength);
        // The claimed "chosen-by-client" would fail here on its hyphens, and also on its length
        // unless that happened to match.
        EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
            std::string::npos);
        ids.insert(id);
        EXPECT_EQ(order.at("maker").at("id"), maker->Id());
        // The server puts its own kind of network identity in place of the claimed IPv4 address,
        // so the address does not reach other clients.
        EXPECT_EQ(order.at("maker").at("network_identity"), json({ { "type", "order_service" }, { "id", maker->Id() } }));
        EXPECT_FALSE(order.at("is_accepted").get<bool>());
        EXPECT_FALSE(order.at("is_swapping").get<bool>());
        // An open order has no "taker" key at all, not an empty one.
        EXPECT_FALSE(order.contains("taker"));
        // The terms are what the server does take from the client: the claimed amount "1" comes
        // back as it was sent.
        EXPECT_EQ(order.at("alpha_asset").at("nominal_amount"), "1");
    }
    // A set drops duplicates, so ten entries mean ten different ids, even though the ten requests
    // were identical.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kOrders));

    // Nothing pending: the next tick sends nothing.
    m_server->SendPendingUpdates();
    // Sync waits for a round trip on the watcher's connection. An update sent before it would have
    // arrived by now, which is what makes the unchanged count below mean something.
    ASSERT_TRUE(watcher->Sync());
    EXPECT_EQ(watcher->Frames("update").size(), updates);
}

TEST_F(OrderServiceServerTest, AcceptApproveAndDeclineFollowTheMakersRules)
{
    auto maker = Connect();
    auto taker = Connect();
    auto other = Connect();
    const auto placed = maker->PlaceOrder(MakeBookOrder());
    ASSERT_TRUE(placed);
    const std::string id = *placed;

    // The steps work on one order and build on each other, so their sequence is part of the test.
    // For a refused step the two flags state what the order still is, but they are not compared.
    struct Step {
        const char* what;
        OrderBookTestClient* sender;
        std::string method;
        json params;
        std::int64_t outcome;
        // The order's state afterwards, announced to everyone when the step succeeded.
        bool accepted;
        bool swapping;
    };
    // The order goes from open to accepted with the taker's accept, to swapping with the maker's
    // approval, and back to open with the maker's decline. The refused steps in between try each
    // state with the wrong sender or at the wrong time: a wrong sender gets kNotPermitted, a wrong
    // state kWrongOrderState, an unknown id kNoSuchOrder.
    const std::vector<Step> steps {
        { "maker accepts its own order", maker.get(), "accept_order", AcceptParams(id),
            OrderServiceServer::kNotPermitted, false, false },
        { "taker accepts", taker.get(), "accept_order", AcceptParams(id), 0, true, false },
        { "a second taker accepts", other.get(), "accept_order", AcceptParams(id),
            OrderServiceServer::kWrongOrderState, true, false },
        { "taker approves", taker.get(), "approve_accept_order", OrderIdParams(id), OrderServiceServer::kNotPermitted,
            true, false },
        { "maker approves", maker.get(), "approve_accept_order", OrderIdParams(id), 0, true, true },
        { "maker approves twice", maker.get(), "approve_accept_order", OrderIdParams(id),
            OrderServiceServer::kWrongOrderState, true, true },
        { "a third client declines", other.get(), "decline_accept_order", OrderIdParams(id),
            OrderServiceServer::kNotPermitted, true, true },
        { "maker declines", maker.get(), "decline_accept_order", OrderIdParams(id), 0, false, false },
        { "maker declines an open order", maker.get(), "decline_accept_order", OrderIdParams(id),
            OrderServiceServer::kWrongOrderState, false, false },
        { "approve of an unknown order", maker.get(), "approve_accept_order", OrderIdParams("nope"),
            OrderServiceServer::kNoSuchOrder, false, false },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The table is const, so the parameters are copied before the decline gets the "reason"
        // that its request carries.
        json params = step.params;
        if (step.method == "decline_accept_order")
            params["reason"] = "";
        // Has to be taken before the request. Counted after it, an update that arrived quickly
        // would be passed over and the wait below would time out.
        const std::size_t updates = other->Frames("update").size();
        EXPECT_EQ(Outcome(step.sender->AwaitResponse(step.sender->RequestAsSelf(step.method, params))), step.outcome);
        // A refused step announces nothing to wait for. Had it changed the order all the same, a
        // later step would show it: if the taker's approval took effect, the maker's would answer
        // kWrongOrderState and not 0.
        if (step.outcome != 0)
            continue;
        // The third client is neither maker nor taker of the order, so its update shows that
        // changes go to uninvolved clients too.
        const auto update = other->AwaitMethod("update", updates);
        ASSERT_TRUE(update);
        const json& modified = update->at("params").at("modified_orders");
        ASSERT_EQ(modified.size(), 1U);
        EXPECT_EQ(modified[0].at("id"), id);
        EXPECT_EQ(modified[0].at("is_accepted").get<bool>(), step.accepted);
        EXPECT_EQ(modified[0].at("is_swapping").get<bool>(), step.swapping);
        // The taker stays in a declined order.
        EXPECT_EQ(modified[0].at("taker").at("id"), taker->Id());
        EXPECT_EQ(modified[0].at("taker").at("network_identity"),
            json({ { "type", "order_service" }, { "id", taker->Id() } }));
    }
}

TEST_F(OrderServiceServerTest, DeleteRemovesAndAnnouncesOnlyTheSendersOwnOrders)
{
    auto maker = Connect();
    auto other = Connect();
    const auto first = maker->PlaceOrder(MakeBookOrder("1"));
    const auto second = maker->PlaceOrder(MakeBookOrder("2"));
    ASSERT_TRUE(first && second);

    // Somebody else's order is answered like one that does not exist, with kNoSuchOrder and not
    // with kNotPermitted.
    const json foreign = { { "orders_ids", { *first } } };
    EXPECT_EQ(Outcome(other->AwaitResponse(other->RequestAsSelf("delete_orders", foreign))),
        OrderServiceServer::kNoSuchOrder);
    const std::size_t updates = other->Frames("update").size();
    // A list is worked off id by id: "unknown" makes the answer an error, and the first order is
    // deleted nevertheless. An error here does not mean that nothing happened.
    const json own = { { "orders_ids", { *first, "unknown" } } };
    EXPECT_EQ(Outcome(maker->AwaitResponse(maker->RequestAsSelf("delete_orders", own))),
        OrderServiceServer::kNoSuchOrder);

    const auto update = other->AwaitMethod("update", updates);
    ASSERT_TRUE(update);
    // Comparing the whole of the parameters shows that the update has no other key, and that
    // deletions are announced as bare ids.
    EXPECT_EQ(update->at("params"), json({ { "deleted_orders", { *first } } }));
    EXPECT_EQ(Ids(Book()), std::vector<std::string> { *second });
}

TEST_F(OrderServiceServerTest, TransientReachesTheNamedClientOnlyWithTheSendersIdentity)
{
    auto sender = Connect();
    auto destination = Connect();
    auto bystander = Connect();
    // Transients are notifications and get no answer, so a dropped one is noticed only by what
    // arrives, or fails to arrive, at the other end.
    const auto transient = [&](const std::string& from, const std::string& to, const std::string& data) {
        sender->Notify("transient", { { "client_id", from }, { "destination_client_id", to }, { "data", data } });
    };
    transient(sender->Id(), destination->Id(), "first");
    transient(bystander->Id(), destination->Id(), "forged sender");
    transient(sender->Id(), QUuid::createUuid().toString().toStdString(), "unknown destination");
    transient(sender->Id(), "not a uuid", "no destination");
    transient(sender->Id(), destination->Id(), "last");

    // Waits for the second transient, which is "last". It was sent after the three bad ones on the
    // same connection, so by then the server has dealt with those as well: five sent, two relayed.
    ASSERT_TRUE(destination->AwaitMethod("transient", 1));
    const auto relayed = destination->Frames("transient");
    ASSERT_EQ(relayed.size(), 2U);
    EXPECT_EQ(relayed[0].at("params"),
        json({ { "client_id", sender->Id() }, { "destination_client_id", destination->Id() }, { "data", "first" } }));
    // The message is passed on as a notification too; the receiver has nothing to answer.
    EXPECT_FALSE(relayed[0].contains("id"));
    EXPECT_EQ(relayed[1].at("params").at("data"), "last");
    // Both clients make a round trip before their empty lists are trusted, since a stray copy
    // might still be on its way.
    ASSERT_TRUE(sender->Sync());
    ASSERT_TRUE(bystander->Sync());
    EXPECT_TRUE(sender->Frames("transient").empty());
    EXPECT_TRUE(bystander->Frames("transient").empty());
}

TEST_F(OrderServiceServerTest, LastDisconnectRemovesTheClientsOrdersForEveryone)
{
    auto maker = Connect();
    auto watcher = Connect();
    const auto placed = maker->PlaceOrder(MakeBookOrder());
    // The watcher must have heard of the new order before its updates are counted, or that
    // announcement would be mistaken for the deletion.
    ASSERT_TRUE(placed && watcher->AwaitNewOrder(*placed));
    const std::size_t updates = watcher->Frames("update").size();
    maker->Close();
    const auto update = watcher->AwaitMethod("update", updates);
    ASSERT_TRUE(update);
    // The maker never asked for a deletion; losing its last connection had the same effect as
    // deleting its order.
    EXPECT_EQ(update->at("params"), json({ { "deleted_orders", { *placed } } }));
    EXPECT_TRUE(Book().empty());
}

TEST_F(OrderServiceServerTest, FurtherConnectionOfAnIdentityDropsItsOrdersForTheOthersOnly)
{
    const QString identity = kalvren::keys::NewPrivateIdentity();
    auto first = Connect(identity);
    auto watcher = Connect();
    const auto placed = first->PlaceOrder(MakeBookOrder());
    ASSERT_TRUE(placed && watcher->AwaitNewOrder(*placed));
    // Both sides are counted before the second connection opens, because the test is about the
    // difference: the watcher gets one more update, the first connection none.
    const std::size_t watcherUpdates = watcher->Frames("update").size();
    const std::size_t firstUpdates = first->Frames("update").size();

    auto second = Connect(identity);
    const auto update = watcher->AwaitMethod("update", watcherUpdates);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->at("params"), json({ { "deleted_orders", { *placed } } }));
    // Sends whatever may still be pending, so that the first connection's unchanged count does not
    // depend on the timer.
    m_server->SendPendingUpdates();
    ASSERT_TRUE(first->Sync());
    EXPECT_EQ(first->Frames("update").size(), firstUpdates);
    // Both connections of the identity are asked for their data again.
    EXPECT_EQ(first->Frames("client_data").size(), 2U);
    EXPECT_TRUE(Book().empty());

    // Closing one of the two connections changes nothing for the others.
    // The watcher's copy of the new order comes on its own connection; count from after it.
    const auto again = second->PlaceOrder(MakeBookOrder());
    ASSERT_TRUE(again && watcher->AwaitNewOrder(*again));
    const std::size_t before = watcher->Frames("update").size();
    second->Close();
    // There is no event to wait for when nothing should happen. Twice the update interval leaves
    // room for at least one tick, which would have carried a deletion.
    kalvren::test::Spin(std::chrono::milliseconds(2 * OrderServiceServer::kUpdateIntervalMs));
    EXPECT_EQ(watcher->Frames("update").size(), before);
    // The order placed over the closed connection stays, since the identity still has its first
    // one: orders belong to the identity, not to a connection.
    EXPECT_EQ(Book().size(), 1U);
}

TEST_F(OrderServiceServerTest, IdentitiesStartingOverInOneTickEachHearOfTheOthersDeletions)
{
    const QString a = kalvren::keys::NewPrivateIdentity();
    const QString b = kalvren::keys::NewPrivateIdentity();
    auto firstA = Connect(a);
    auto firstB = Connect(b);
    const auto orderOfA = firstA->PlaceOrder(MakeBookOrder("1"));
    const auto orderOfB = firstB->PlaceOrder(MakeBookOrder("2"));
    ASSERT_TRUE(orderOfA && orderOfB);
    m_server->SetUpdateTickHeld(true);
    // Gets the two placed orders out of the pending batch, so that the next one holds the
    // deletions and nothing else.
    m_server->SendPendingUpdates();
    ASSERT_TRUE(firstA->Sync() && firstB->Sync());
    const std::size_t updatesOfA = firstA->Frames("update").size();
    const std::size_t updatesOfB = firstB->Frames("update").size();

    // Both start over within one tick.
    OrderBookTestClient secondA(a);
    OrderBookTestClient secondB(b);
    // The two openings come while the tick is held, so the deletions they cause gather in one
    // batch.
    ASSERT_TRUE(secondA.Open(Port(), false) && secondB.Open(Port(), false));
    // A round trip on both new connections makes sure that the server has handled both openings
    // before the batch is sent.
    ASSERT_TRUE(secondA.Sync() && secondB.Sync());
    m_server->SendPendingUpdates();

    const auto toA = firstA->AwaitMethod("update", updatesOfA);
    const auto toB = firstB->AwaitMethod("update", updatesOfB);
    ASSERT_TRUE(toA && toB);
    // One batch, two different messages: A is told of B's order and not of its own, B the other
    // way round. A message shared by both would name two ids, and leaving out both identities
    // altogether would name none.
    EXPECT_EQ(toA->at("params"), json({ { "deleted_orders", { *orderOfB } } }));
    EXPECT_EQ(toB->at("params"), json({ { "deleted_orders", { *orderOfA } } }));
}

TEST_F(OrderServiceServerTest, OnlyTheMakersEndOfSwapReportRemovesTheOrder)
{
    auto maker = Connect();
    auto taker = Connect();
    auto watcher = Connect();
    const auto placed = maker->PlaceOrder(MakeBookOrder());
    ASSERT_TRUE(placed);
    // A swap report carries a whole order, so one is built with the placed order's id and its
    // maker, as a client would hold it.
    auto order = MakeBookOrder();
    order.id = *placed;
    order.maker.id = maker->Id();
    json orderJson;
    to_json(orderJson, order);
    const auto report = [&](OrderBookTestClient& client, const std::string& action) {
        client.Notify("swap", { { "client_id", client.Id() }, { "order", orderJson }, { "action", action } });
    };
    // Neither an end reported by the taker nor a progress report by the maker removes the order;
    // it takes the maker's identity and an end of the swap together.
    report(*taker, "taker-finished");
    report(*taker, "taker-error");
    report(*maker, "maker-swapping");
    // The reports are notifications without an answer. Both connections must have been read up to
    // here before the book can say anything about them.
    ASSERT_TRUE(taker->Sync() && maker->Sync());
    EXPECT_EQ(Ids(Book()), std::vector<std::string> { *placed });

    const std::size_t updates = watcher->Frames("update").size();
    report(*maker, "maker-finished");
    const auto update = watcher->AwaitMethod("update", updates);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->at("params"), json({ { "deleted_orders", { *placed } } }));
    EXPECT_TRUE(Book().empty());
}

// Clients apply an update's deletions before its new orders: an order announced both new and
// deleted would stay in their books, although the server no longer holds it.
TEST_F(OrderServiceServerTest, AnOrderLeavingTheBookInTheTickThatChangedItIsOnlyAnnouncedAsDeleted)
{
    // What the actions of one case share. The id is set by a load, or by the test itself when the
    // order is placed before the tick.
    struct Parties {
        std::unique_ptr<OrderBookTestClient> maker;
        std::unique_ptr<OrderBookTestClient> taker;
        // A further connection of the maker's identity.
        std::unique_ptr<OrderBookTestClient> again;
        std::string id;
    };
    using Action = std::function<void(Parties&)>;
    // A loaded order keeps the id that its client gives it, unlike one sent with add_orders, so
    // the id is known without waiting for an announcement.
    const Action load = [](Parties& p) {
        p.id = "loaded-order";
        auto order = MakeBookOrder();
        order.id = p.id;
        EXPECT_EQ(Outcome(p.maker->AwaitResponse(
                      p.maker->RequestAsSelf("load_placed_orders", OrdersParams(p.maker->Id(), { order })))),
            0);
    };
    // Needs both flags and a taker: a swap load takes running swaps only.
    const Action loadSwap = [](Parties& p) {
        p.id = "loaded-swap";
        auto order = MakeBookOrder();
        order.id = p.id;
        order.is_accepted = true;
        order.is_swapping = true;
        order.taker = kalvren::orderservice::order::Participant { p.taker->Id(), {} };
        EXPECT_EQ(Outcome(p.maker->AwaitResponse(
                      p.maker->RequestAsSelf("load_swap_orders", OrdersParams(p.maker->Id(), { order })))),
            0);
    };
    // Leaves the id unset. The server's choice would be learned from an announcement, and in these
    // cases there must be none.
    const Action add = [](Parties& p) {
        EXPECT_EQ(Outcome(p.maker->AwaitResponse(
                      p.maker->RequestAsSelf("add_orders", OrdersParams(p.maker->Id(), { MakeBookOrder() })))),
            0);
    };
    const Action accept = [](Parties& p) {
        EXPECT_EQ(Outcome(p.taker->AwaitResponse(p.taker->RequestAsSelf("accept_order", AcceptParams(p.id)))),
            0);
    };
    const Action remove = [](Parties& p) {
        EXPECT_EQ(
            Outcome(p.maker->AwaitResponse(p.maker->RequestAsSelf("delete_orders", { { "orders_ids", { p.id } } }))),
            0);
    };
    // The report has no answer to check; that it was handled is made sure of by the round trips
    // after the actions.
    const Action finish = [](Parties& p) {
        auto order = MakeBookOrder();
        order.id = p.id;
        order.maker.id = p.maker->Id();
        p.maker->Notify("swap", { { "client_id", p.maker->Id() }, { "order", OrderJson(order) },
                                    { "action", "maker-finished" } });
    };
    const Action close = [](Parties& p) { p.maker->Close(); };
    // The new client is stored with the parties because it must outlive the action. Destroyed
    // here, it would add a disconnect to what the case is about.
    const Action reconnect = [this](Parties& p) {
        p.again = std::make_unique<OrderBookTestClient>(p.maker->Secret());
        EXPECT_TRUE(p.again->Open(Port(), /*awaitBook=*/false));
    };

    struct Case {
        const char* what;
        // Whether the order is in the book and announced before the tick.
        bool announced;
        // What happens within one tick.
        std::vector<Action> tick;
    };
    // An order unknown to the others before the tick must leave no trace in it; one already
    // announced must be announced as deleted, without its change. The cases combine ways into the
    // tick (load, add, accept) with ways out of the book (delete, finished swap, closed
    // connection, new connection).
    const std::vector<Case> cases {
        { "loaded then deleted", false, { load, remove } },
        { "loaded as a running swap then finished", false, { loadSwap, finish } },
        { "added then its maker closed", false, { add, close } },
        { "added then its identity connected again", false, { add, reconnect } },
        { "accepted then deleted", true, { accept, remove } },
        { "accepted then its maker closed", true, { accept, close } },
        { "accepted then its identity connected again", true, { accept, reconnect } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parties parties { Connect(), Connect(), nullptr, {} };
        auto watcher = Connect();
        if (c.announced) {
            const auto placed = parties.maker->PlaceOrder(MakeBookOrder());
            ASSERT_TRUE(placed);
            parties.id = *placed;
        }
        // An answer to add_orders says just "OK", so the id that PlaceOrder returns comes from an
        // announcement. Once the watcher has that of its own order, the maker's earlier one has
        // been sent too, and the count below lies behind both.
        ASSERT_TRUE(watcher->PlaceOrder(MakeBookOrder()));
        const std::size_t before = watcher->Frames("update").size();
        // Held only now, because placing orders above depends on the running tick.
        m_server->SetUpdateTickHeld(true);
        for (const Action& action : c.tick)
            action(parties);
        // Every frame of the parties handled, and a closing maker's leaving too: every case
        // ends with the maker's orders out of the book.
        for (OrderBookTestClient* client : { parties.maker.get(), parties.taker.get(), parties.again.get() }) {
            // The further connection is null in most cases, and a maker that closed cannot answer
            // a Sync.
            if (client && client->IsConnected()) {
                ASSERT_TRUE(client->Sync());
            }
        }
        // A closing has no answer either, so the book is polled until the maker's orders are gone.
        // The connections this opens send no updates, since the tick is still held.
        ASSERT_TRUE(kalvren::test::SpinUntil([&] { return !HasOrderOf(Book(), parties.maker->Id()); }, 10s));
        m_server->SendPendingUpdates();
        ASSERT_TRUE(watcher->Sync());
        // The next case places orders again and would wait in vain for their announcement under a
        // held tick.
        m_server->SetUpdateTickHeld(false);

        json heard = json::array();
        const auto updates = watcher->Frames("update");
        for (std::size_t i = before; i < updates.size(); ++i)
            heard.push_back(updates[i].at("params"));
        // For "accepted then deleted" this is a single update, { "deleted_orders": [id] }; for
        // "loaded then deleted" it is no update at all. A leftover "modified_orders" or
        // "new_orders" key would make the comparison fail.
        const json expected
            = c.announced ? json::array({ { { "deleted_orders", { parties.id } } } }) : json::array();
        EXPECT_EQ(heard, expected);

        // The next case starts with an empty book.
        for (OrderBookTestClient* client : { watcher.get(), parties.maker.get(), parties.taker.get() })
            client->Close();
        if (parties.again)
            parties.again->Close();
    }
}

// Whoever a loaded order names as its taker starts a swap once it turns swapping: a client
// gets back only what it stores, open orders as placed ones and running swaps as swap orders.
TEST_F(OrderServiceServerTest, LoadedOrdersComeBackOnlyInTheStatesClientsStore)
{
    auto maker = Connect();
    auto victim = Connect();
    // Claims an accepted order with the victim as its taker, which is a connected client that
    // accepted nothing. Whether the claim reaches it is what the cases compare.
    const auto claiming = [&](const std::string& id, bool swapping) {
        auto order = MakeBookOrder();
        order.id = id;
        order.is_accepted = true;
        order.is_swapping = swapping;
        order.taker = kalvren::orderservice::order::Participant { victim->Id(), {} };
        return order;
    };

    struct Case {
        const char* what;
        std::string method;
        kalvren::orderservice::order::Order order;
        std::int64_t outcome;
        // Where the victim hears of the order; empty: nowhere.
        std::string list;
        bool accepted;
        bool swapping;
    };
    // A placed load is taken as an open order: both flags fall and the taker is removed. The
    // second load finds the id in the book and is therefore announced as modified, not as new.
    // That open order is also what the fourth case tries to overwrite. The last case is a running
    // swap and keeps its flags and its taker.
    const std::vector<Case> cases {
        { "placed order claiming a swap", "load_placed_orders", claiming("placed", true), 0, "new_orders", false,
            false },
        { "the same placed order again", "load_placed_orders", claiming("placed", true), 0, "modified_orders", false,
            false },
        { "swap order that is only accepted", "load_swap_orders", claiming("accepted", false),
            OrderServiceServer::kWrongOrderState, "", false, false },
        { "swap order only accepted over an open one", "load_swap_orders", claiming("placed", false),
            OrderServiceServer::kWrongOrderState, "", false, false },
        { "running swap", "load_swap_orders", claiming("running", true), 0, "new_orders", true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = victim->Frames("update").size();
        EXPECT_EQ(Outcome(maker->AwaitResponse(maker->RequestAsSelf(c.method, OrdersParams(maker->Id(), { c.order })))),
            c.outcome);
        // The victim's own order ends what it hears of this case.
        ASSERT_TRUE(victim->PlaceOrder(MakeBookOrder()));
        json heard = json::array();
        const auto updates = victim->Frames("update");
        for (std::size_t i = before; i < updates.size(); ++i) {
            for (const auto& [list, orders] : updates[i].at("params").items()) {
                // Deletions are bare ids and have no "id" to look up, so that list is replaced by
                // an empty one.
                for (const auto& order : list == "deleted_orders" ? json::array() : orders) {
                    // Other orders are passed over, above all the victim's own one that ends each
                    // case.
                    if (order.at("id") == c.order.id)
                        heard.push_back({ { "list", list }, { "order", order } });
                }
            }
        }
        // For a refused load it is not enough that the maker got an error: the victim must not
        // have heard of the order either.
        if (c.list.empty()) {
            EXPECT_EQ(heard, json::array());
            continue;
        }
        ASSERT_EQ(heard.size(), 1U) << heard.dump();
        EXPECT_EQ(heard[0].at("list"), c.list);
        const json& order = heard[0].at("order");
        EXPECT_EQ(order.at("is_accepted").get<bool>(), c.accepted);
        EXPECT_EQ(order.at("is_swapping").get<bool>(), c.swapping);
        // A taker goes with the accepted state: it is announced for the running swap and missing
        // from the orders that were opened.
        EXPECT_EQ(order.contains("taker"), c.accepted);
    }
}

// A swap load restores a running swap. Over a copy the book holds in another state it would
// start a swap that the maker never approved, or one on terms that the taker never accepted.
TEST_F(OrderServiceServerTest, SwapLoadsReplaceOnlyOrdersThatAreSwapping)
{
    auto maker = Connect();
    auto taker = Connect();
    // Two orders on the same terms; one will be accepted and the other stay open, so that the load
    // is tried over both states.
    const auto accepted = maker->PlaceOrder(MakeBookOrder("0.5", "8"));
    const auto open = maker->PlaceOrder(MakeBookOrder("0.5", "8"));
    ASSERT_TRUE(accepted && open);
    ASSERT_TRUE(taker->AwaitNewOrder(*accepted) && taker->AwaitNewOrder(*open));
    const std::size_t announced = taker->Frames("update").size();
    ASSERT_EQ(Outcome(taker->AwaitResponse(taker->RequestAsSelf("accept_order", AcceptParams(*accepted)))), 0);
    // The announcement of the accept is waited for here, so that it is not taken for that of the
    // approval further down.
    ASSERT_TRUE(taker->AwaitMethod("update", announced));
    // The book's order follows the client map, which the connection that reads it may rehash.
    const auto sortedBook = [&] {
        json book = Book();
        std::sort(book.begin(), book.end(), [](const json& a, const json& b) { return a.at("id") < b.at("id"); });
        return book;
    };
    const json bookBefore = sortedBook();

    // A complete running swap with the right taker, but for 0.0001 where the placed orders say
    // 0.5. If a load replaced anything, the book would show the other amount.
    const auto swapping = [&](const std::string& id) {
        auto order = MakeBookOrder("0.0001", "8");
        order.id = id;
        order.maker.id = maker->Id();
        order.is_accepted = true;
        order.is_swapping = true;
        order.taker = kalvren::orderservice::order::Participant { taker->Id(),
            { kalvren::orderservice::network_identity::NetworkIdentityType::order_service, taker->Id() } };
        return order;
    };
    for (const std::string& id : { *accepted, *open }) {
        SCOPED_TRACE(id == *accepted ? "over an accepted order" : "over an open order");
        EXPECT_EQ(Outcome(maker->AwaitResponse(
                      maker->RequestAsSelf("load_swap_orders", OrdersParams(maker->Id(), { swapping(id) })))),
            OrderServiceServer::kWrongOrderState);
    }
    // The whole book is compared, so a refused load may not have altered even a flag or a taker.
    EXPECT_EQ(sortedBook(), bookBefore);

    // The maker's approval still starts the swap, on the accepted terms.
    const std::size_t updates = taker->Frames("update").size();
    ASSERT_EQ(Outcome(maker->AwaitResponse(maker->RequestAsSelf("approve_accept_order", OrderIdParams(*accepted)))), 0);
    const auto update = taker->AwaitMethod("update", updates);
    ASSERT_TRUE(update);
    const json& modified = update->at("params").at("modified_orders");
    ASSERT_EQ(modified.size(), 1U) << update->dump();
    EXPECT_TRUE(modified[0].at("is_swapping").get<bool>());
    // The amount is the accepted 0.5 and not the 0.0001 of the refused load.
    EXPECT_EQ(modified[0].at("alpha_asset").at("nominal_amount"), "0.5");

    // A running swap loaded again on its terms is taken.
    auto again = swapping(*accepted);
    // By now the order is swapping, and with the accepted amount restored the load matches what
    // the book holds, which makes it acceptable.
    again.alpha_asset.nominal_amount = "0.5";
    const QUuid reload = maker->RequestAsSelf("load_swap_orders", OrdersParams(maker->Id(), { again }));
    EXPECT_EQ(Outcome(maker->AwaitResponse(reload)), 0);
}

TEST_F(OrderServiceServerTest, UnknownNotificationIsDroppedWithAWarning)
{
    QTemporaryDir logs;
    // The log goes into a folder of its own, so the count below sees this test's lines alone.
    kalvren::log::InitLoggers(kalvren::log::warning, logs.path().toStdString());
    auto client = Connect();
    client->Notify("drop_everything", { { "client_id", client->Id() } });
    // Frames of one connection are read in order: once this is answered, the notification was.
    EXPECT_EQ(Outcome(client->AwaitResponse(client->RequestAsSelf("add_orders", OrdersParams(client->Id(), {})))), 0);
    // Turned off before the folder disappears at the end of the test; the loggers are shared by
    // the whole process.
    kalvren::log::InitLoggers(kalvren::log::none, logs.path().toStdString());
    QFile log(logs.filePath("orderserviceserver.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // Exactly one warning, naming the method and the sender. A notification cannot be answered
    // with an error, so the log is the one place where the drop can be seen.
    EXPECT_EQ(text.count("Dropped unknown notification drop_everything from " + client->Identity().toString()), 1)
        << text.toStdString();
    EXPECT_TRUE(client->IsConnected());
}

TEST_F(OrderServiceServerTest, BadFramesAndIdentityAbuseChangeNothingAndOthersAreStillServed)
{
    auto maker = Connect();
    auto taker = Connect();
    auto watcher = Connect();
    auto attacker = Connect();
    const auto placed = maker->PlaceOrder(MakeBookOrder());
    ASSERT_TRUE(placed && watcher->AwaitNewOrder(*placed));
    const std::string id = *placed;
    const std::size_t announced = watcher->Frames("update").size();
    // The order is accepted by a third party first, so that damage to its flags or its taker would
    // show too, not just its loss.
    ASSERT_EQ(Outcome(taker->AwaitResponse(taker->RequestAsSelf("accept_order", AcceptParams(id)))), 0);
    ASSERT_TRUE(watcher->AwaitMethod("update", announced));
    const json bookBefore = Book();

    // The victim's order id with another amount: taken anywhere, it would put 999 into the book.
    auto stolen = MakeBookOrder("999");
    stolen.id = id;
    const std::string self = attacker->Id();
    const std::string victim = maker->Id();

    struct Case {
        const char* what;
        // Sends the frame; the id of a request whose error response is expected.
        std::function<std::optional<QUuid>()> send;
        std::int64_t code;
    };
    // The helpers return functions, so nothing is sent while the table is being built. The frame
    // and the parameters are captured by value because the arguments are gone when the function
    // runs; the client lives as long as the test.
    const auto text = [&](const QString& frame) {
        return [&attacker, frame]() -> std::optional<QUuid> {
            attacker->SendText(frame);
            return std::nullopt;
        };
    };
    const auto request = [&](const std::string& method, const json& params) {
        return [&attacker, method, params]() -> std::optional<QUuid> { return attacker->Request(method, params); };
    };
    const auto notify = [&](const std::string& method, const json& params) {
        return [&attacker, method, params]() -> std::optional<QUuid> {
            attacker->Notify(method, params);
            return std::nullopt;
        };
    };
    // First come frames that cannot be read as a proper request, then requests in the victim's
    // name, then requests in the sender's own name for the victim's order, and last swap reports
    // and a binary frame. A code of 0 marks a frame for which no response is awaited; it is never
    // compared. The request with the number as its id would delete the victim's order if it were
    // carried out, so it shows up in the book and not just in a missing answer.
    const std::vector<Case> cases {
        { "not JSON", text("{\"jsonrpc\": \"2.0\", \"method\": "), 0 },
        { "JSON null", text("null"), 0 },
        { "an array", text("[1, 2]"), 0 },
        { "a number as request id",
            text(QString::fromStdString(
                R"({"jsonrpc": "2.0", "method": "delete_orders", "params": {"client_id": ")" + victim
                + R"(", "orders_ids": [")" + id + R"("]}, "id": 7})")),
            0 },
        { "no params", request("add_orders", json()), OrderServiceServer::kInvalidParams },
        { "params not an object", request("add_orders", json::array({ self })), OrderServiceServer::kInvalidParams },
        { "no client_id", request("add_orders", { { "orders", json::array() } }), OrderServiceServer::kInvalidParams },
        { "client_id a number", request("delete_orders", { { "client_id", 5 }, { "orders_ids", { id } } }),
            OrderServiceServer::kInvalidParams },
        { "orders not an array", request("add_orders", { { "client_id", self }, { "orders", "all" } }),
            OrderServiceServer::kInvalidParams },
        { "an order id that is a number", request("approve_accept_order", { { "client_id", self }, { "order_id", 1 } }),
            OrderServiceServer::kInvalidParams },
        { "undecodable client data", request("client_data", { { "client_id", self }, { "data", "%%%" } }),
            OrderServiceServer::kInvalidParams },
        { "unknown method", request("drop_everything", { { "client_id", self } }), OrderServiceServer::kMethodNotFound },
        { "deleting as another client", request("delete_orders", { { "client_id", victim }, { "orders_ids", { id } } }),
            OrderServiceServer::kNotPermitted },
        { "adding as another client", request("add_orders", OrdersParams(victim, { MakeBookOrder() })),
            OrderServiceServer::kNotPermitted },
        { "declining as another client",
            request("decline_accept_order", { { "client_id", victim }, { "order_id", id }, { "reason", "" } }),
            OrderServiceServer::kNotPermitted },
        { "a client id that is no uuid", request("approve_accept_order", { { "client_id", "me" }, { "order_id", id } }),
            OrderServiceServer::kNotPermitted },
        { "deleting another client's order", request("delete_orders", { { "client_id", self }, { "orders_ids", { id } } }),
            OrderServiceServer::kNoSuchOrder },
        { "approving another client's order",
            request("approve_accept_order", { { "client_id", self }, { "order_id", id } }),
            OrderServiceServer::kNotPermitted },
        { "declining another client's order",
            request("decline_accept_order", { { "client_id", self }, { "order_id", id }, { "reason", "" } }),
            OrderServiceServer::kNotPermitted },
        { "loading another client's order id", request("load_placed_orders", OrdersParams(self, { stolen })),
            OrderServiceServer::kNotPermitted },
        { "loading another client's order id as a swap", request("load_swap_orders", OrdersParams(self, { stolen })),
            OrderServiceServer::kNotPermitted },
        { "ending another client's swap",
            notify("swap", { { "client_id", self }, { "order", json(OrdersParams(self, { stolen })).at("orders")[0] },
                               { "action", "maker-finished" } }),
            0 },
        { "ending a swap as its maker",
            notify("swap", { { "client_id", victim }, { "order", json(OrdersParams(victim, { stolen })).at("orders")[0] },
                               { "action", "maker-finished" } }),
            0 },
        { "a swap report of the wrong types", notify("swap", { { "client_id", self }, { "order", 3 }, { "action", 4 } }),
            0 },
        { "a binary frame",
            [&attacker]() -> std::optional<QUuid> {
                // The length is given because these are two raw bytes and not text.
                attacker->SendBinary(QByteArray("\x01\x02", 2));
                return std::nullopt;
            },
            0 },
    };

    for (const Case& badCase : cases) {
        SCOPED_TRACE(badCase.what);
        const std::size_t updates = watcher->Frames("update").size();
        // Where nothing was requested there is nothing to await, and the probe below is the whole
        // check.
        if (const auto sent = badCase.send()) {
            EXPECT_EQ(Outcome(attacker->AwaitResponse(*sent)), badCase.code);
        }
        // A client that is still served adds an order: the next update holds that and nothing else.
        const QUuid probe = watcher->RequestAsSelf("add_orders", OrdersParams(watcher->Id(), { MakeBookOrder() }));
        EXPECT_EQ(Outcome(watcher->AwaitResponse(probe)), 0);
        const auto update = watcher->AwaitMethod("update", updates);
        ASSERT_TRUE(update);
        // One key, "new_orders", with one order in it: a deletion or a change caused by the bad
        // frame would add a second key, an added order a second entry.
        EXPECT_EQ(update->at("params").size(), 1U) << update->dump();
        EXPECT_EQ(update->at("params").value("new_orders", json::array()).size(), 1U);
        // Bad content costs the sender its answer or gets it an error, but not its connection.
        EXPECT_TRUE(attacker->IsConnected());
    }

    // A frame above the size limit ends the sender's connection and nobody else's, not even
    // another of the sender's own. The attacker sends it over a second connection on a thread
    // of its own: masking and encrypting the frame takes seconds on a slow machine, and on this
    // thread it would keep the other clients from answering the server's pings until the
    // server dropped them too.
    const bool senderClosed = kalvren::test::CallOnEventThread([port = Port(), secret = attacker->Secret()] {
        // Built inside the function so that the client belongs to the thread that runs it. Port
        // and secret are handed over as copies, and nothing of the test's own clients is touched
        // there.
        OrderBookTestClient sender(secret);
        if (!sender.Open(port))
            return false;
        // One byte for each character, 17825792 in all.
        sender.SendText(QString(17 * 1024 * 1024, QLatin1Char('x')));
        return kalvren::test::SpinUntil([&] { return !sender.IsConnected(); }, 20s);
    });
    EXPECT_TRUE(senderClosed);
    EXPECT_TRUE(attacker->IsConnected());
    EXPECT_TRUE(maker->IsConnected());
    const QUuid probe = watcher->RequestAsSelf("add_orders", OrdersParams(watcher->Id(), { MakeBookOrder() }));
    EXPECT_EQ(Outcome(watcher->AwaitResponse(probe)), 0);

    // The maker's accepted order is as it was.
    json makersOrders = json::array();
    // The book now also holds the order that the watcher added in each case, so only the maker's
    // orders are compared with the earlier book.
    for (const auto& order : Book()) {
        if (order.at("maker").at("id") == victim)
            makersOrders.push_back(order);
    }
    json expected = json::array();
    for (const auto& order : bookBefore) {
        if (order.at("maker").at("id") == victim)
            expected.push_back(order);
    }
    EXPECT_EQ(makersOrders, expected);
    ASSERT_EQ(makersOrders.size(), 1U);
    EXPECT_TRUE(makersOrders[0].at("is_accepted").get<bool>());
    EXPECT_EQ(makersOrders[0].at("taker").at("id"), taker->Id());
}

// Every client reads the maker's public identity in the book. Presented as an Origin, in any
// form, it neither opens a connection as the maker nor reaches what is addressed to it.
TEST_F(OrderServiceServerTest, AnIdentityReadInTheBookCannotActForItsOwner)
{
    auto maker = Connect();
    auto peer = Connect();
    const auto placed = maker->PlaceOrder(MakeBookOrder());
    ASSERT_TRUE(placed);
    const json book = Book();
    ASSERT_EQ(book.size(), 1U);
    const QString seen = QString::fromStdString(book[0].at("maker").at("id").get<std::string>());
    // What the book shows is exactly the text that the maker uses as its "client_id", so the
    // attempts below start from what any client can read.
    ASSERT_EQ(seen.toStdString(), maker->Id());

    // As "client_id" carries it: no private identity, so the connection is refused.
    OrderBookTestClient asShown(seen);
    ASSERT_TRUE(asShown.Open(Port(), /*awaitBook=*/false));
    EXPECT_TRUE(kalvren::test::SpinUntil([&] { return !asShown.IsConnected(); }, 10s));
    EXPECT_TRUE(asShown.Frames("init_orders").empty());

    // Its 32 hex digits are a private identity of somebody else.
    OrderBookTestClient asDigits(QUuid::fromString(seen).toString(QUuid::Id128));
    // This opening succeeds fully, book included: the digits are accepted as a private identity,
    // but the public one that results is not the maker's.
    ASSERT_TRUE(asDigits.Open(Port()));
    EXPECT_NE(asDigits.Identity(), maker->Identity());
    // Tried both ways: in the maker's name the sender does not match, which gives kNotPermitted;
    // in its own name the order is not among its orders, which gives kNoSuchOrder.
    const json deleteAsMaker = { { "client_id", maker->Id() }, { "orders_ids", { *placed } } };
    EXPECT_EQ(Outcome(asDigits.AwaitResponse(asDigits.Request("delete_orders", deleteAsMaker))),
        OrderServiceServer::kNotPermitted);
    EXPECT_EQ(Outcome(asDigits.AwaitResponse(asDigits.RequestAsSelf("delete_orders", { { "orders_ids", { *placed } } }))),
        OrderServiceServer::kNoSuchOrder);

    // A peer message for the maker reaches the maker only.
    peer->Notify("transient", { { "client_id", peer->Id() }, { "destination_client_id", maker->Id() }, { "data", "x" } });
    ASSERT_TRUE(maker->AwaitMethod("transient"));
    EXPECT_TRUE(asDigits.Frames("transient").empty());
    EXPECT_TRUE(asShown.Frames("transient").empty());
    // After both attempts the order is still in the book, and it is the only one.
    EXPECT_EQ(Ids(Book()), std::vector<std::string> { *placed });
    EXPECT_TRUE(maker->IsConnected());
}

TEST_F(OrderServiceServerTest, AnAnswerGoesOnlyToTheConnectionThatAsked)
{
    auto first = Connect();
    auto second = Connect(first->Secret());
    // The second connection has the first one asked for its data again, and the answer brings it
    // another book. That one must be in before the counts below are taken.
    ASSERT_TRUE(first->AwaitMethod("init_orders", 1));
    const QUuid asked = second->RequestAsSelf("add_orders", OrdersParams(second->Id(), {}));
    EXPECT_EQ(Outcome(second->AwaitResponse(asked)), 0);
    // The first connection's own request is answered after anything sent to it before.
    EXPECT_EQ(Outcome(first->AwaitResponse(first->RequestAsSelf("add_orders", OrdersParams(first->Id(), {})))), 0);
    // No waiting is needed: anything sent to this connection earlier has arrived by now.
    EXPECT_FALSE(first->AwaitResponse(asked, 0ms));
    // Two books for the connection that was asked twice, one for the connection that was asked
    // once. Sent to the identity as a whole, they would add up to more on one of them.
    EXPECT_EQ(first->Frames("init_orders").size(), 2U) << "one per answer of its own";
    EXPECT_EQ(second->Frames("init_orders").size(), 1U);
}

// The taker funds first, on the terms it accepted: the maker cannot load others over them.
TEST_F(OrderServiceServerTest, TermsOfAnAcceptedOrderHoldUntilItIsOpenAgain)
{
    auto maker = Connect();
    auto taker = Connect();
    auto watcher = Connect();
    const auto placed = maker->PlaceOrder(MakeBookOrder("0.5", "8"));
    ASSERT_TRUE(placed);
    ASSERT_EQ(Outcome(taker->AwaitResponse(taker->RequestAsSelf("accept_order", AcceptParams(*placed)))), 0);
    const auto ownTaker = kalvren::orderservice::order::Participant { taker->Id(),
        { kalvren::orderservice::network_identity::NetworkIdentityType::order_service, taker->Id() } };
    // A copy of the placed order that differs in at most the amount, the swapping flag and the
    // taker's id. It is marked accepted throughout, whatever the book says.
    const auto version = [&](const std::string& alpha, bool swapping, const std::string& takerId) {
        auto order = MakeBookOrder(alpha, "8");
        order.id = *placed;
        order.is_accepted = true;
        order.is_swapping = swapping;
        order.taker = ownTaker;
        order.taker->id = takerId;
        return order;
    };
    const auto load = [&](const std::string& method, const kalvren::orderservice::order::Order& order) {
        return Outcome(maker->AwaitResponse(maker->RequestAsSelf(method, OrdersParams(maker->Id(), { order }))));
    };

    struct Case {
        const char* what;
        // Approves the accept first.
        bool approve;
        std::string method;
        kalvren::orderservice::order::Order order;
        std::int64_t outcome;
    };
    // The cases run in sequence on one order: the first two find it accepted, the third approves
    // it, and from then on it is swapping. A reload with a different amount or taker is refused in
    // either state, through either method. One on the same terms is answered with "OK" and still
    // changes nothing, so a client can repeat its stored orders after a reconnect.
    const std::vector<Case> cases {
        { "accepted, reloaded with another amount", false, "load_placed_orders", version("5", false, taker->Id()),
            OrderServiceServer::kWrongOrderState },
        { "accepted, reloaded with its terms", false, "load_placed_orders", version("0.5", false, taker->Id()), 0 },
        { "swapping, reloaded with another amount", true, "load_swap_orders", version("5", true, taker->Id()),
            OrderServiceServer::kWrongOrderState },
        { "swapping, reloaded with another taker", false, "load_swap_orders", version("0.5", true, watcher->Id()),
            OrderServiceServer::kWrongOrderState },
        { "swapping, placed reload with another amount", false, "load_placed_orders", version("5", false, ""),
            OrderServiceServer::kWrongOrderState },
        { "swapping, reloaded with its terms", false, "load_swap_orders", version("0.5", true, taker->Id()), 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.approve) {
            ASSERT_EQ(Outcome(maker->AwaitResponse(maker->RequestAsSelf("approve_accept_order", OrderIdParams(*placed)))),
                0);
        }
        // The book is compared before and after for the accepted loads as well. With a single
        // order in it, its sequence cannot vary between two readings.
        const json before = Book();
        EXPECT_EQ(load(c.method, c.order), c.outcome);
        EXPECT_EQ(Book(), before);
        ASSERT_EQ(before.size(), 1U);
        EXPECT_EQ(before[0].at("alpha_asset").at("nominal_amount"), "0.5");
        EXPECT_EQ(before[0].at("taker").at("id"), taker->Id());
    }

    // Open again, the order takes new terms.
    ASSERT_EQ(Outcome(maker->AwaitResponse(
                  maker->RequestAsSelf("decline_accept_order", { { "order_id", *placed }, { "reason", "" } }))),
        0);
    // The same amount of "5" that was refused twice above is taken now, because the decline has
    // released the taker from the terms.
    EXPECT_EQ(load("load_placed_orders", version("5", false, "")), 0);
    const json after = Book();
    ASSERT_EQ(after.size(), 1U);
    EXPECT_EQ(after[0].at("alpha_asset").at("nominal_amount"), "5");
}

// One client's flood of orders is refused at each limit, with the defaults, and the book stays
// bounded for everybody else.
TEST_F(OrderServiceServerTest, OrderFloodsAreRefusedAtTheirLimits)
{
    // Default limits, the same that SetUp gave the server; the test follows them if they change.
    const kalvren::config::ServerLimits limits;
    auto flooder = Connect();
    auto watcher = Connect();
    const auto add = [&](std::size_t count) {
        // Makes count copies of one order. They may be identical, since the server gives them
        // their ids.
        const kalvren::orderservice::order::Orders orders(count, MakeBookOrder());
        return Outcome(
            flooder->AwaitResponse(flooder->RequestAsSelf("add_orders", OrdersParams(flooder->Id(), orders))));
    };
    // One order too many refuses the request as a whole. Had part of it been kept, the loop below
    // would reach the limit too early.
    EXPECT_EQ(add(limits.orders_per_request + 1), OrderServiceServer::kLimitExceeded);
    // Fills up in full requests, which works as long as the limit per identity is a multiple of
    // that per request. With 10 and 4, the third request would go from 8 to 12 and be refused.
    for (std::size_t held = 0; held < limits.open_orders_per_identity; held += limits.orders_per_request)
        ASSERT_EQ(add(limits.orders_per_request), 0) << held << " held";
    EXPECT_EQ(add(1), OrderServiceServer::kLimitExceeded);

    // Loads count against the same limit.
    auto loaded = MakeBookOrder();
    loaded.id = "one-more";
    EXPECT_EQ(Outcome(flooder->AwaitResponse(
                  flooder->RequestAsSelf("load_placed_orders", OrdersParams(flooder->Id(), { loaded })))),
        OrderServiceServer::kLimitExceeded);

    // Exactly the limit: the refused requests left nothing behind, and the accepted ones lost
    // nothing.
    EXPECT_EQ(Book().size(), limits.open_orders_per_identity);
    EXPECT_TRUE(watcher->PlaceOrder(MakeBookOrder()));
}

TEST_F(OrderServiceServerTest, ConnectionsBeyondTheLimitsAreClosedAndOthersServed)
{
    kalvren::config::ServerLimits limits;
    // Small numbers, so that both limits can be reached with a handful of clients; the server from
    // SetUp is replaced before anybody connects.
    limits.connections_per_identity = 2;
    limits.connections = 4;
    StartServer(limits);
    // A refused client does get its connection opened and is then closed without being asked for
    // its data. Checking just the closing would not tell this from a client dropped during the
    // exchange.
    const auto refused = [&](const QString& secret) {
        OrderBookTestClient client(secret);
        if (!client.Open(Port(), /*awaitBook=*/false))
            return false;
        return kalvren::test::SpinUntil([&] { return !client.IsConnected(); }, 10s)
            && client.Frames("client_data").empty();
    };
    auto first = Connect();
    auto second = Connect(first->Secret());
    EXPECT_TRUE(refused(first->Secret())) << "a third connection of one client";
    // With this one and the next, four connections are open: two of the first identity and two
    // others. Book() would need a fifth and cannot be used here.
    auto other = Connect();
    auto last = Connect();
    EXPECT_TRUE(refused(kalvren::keys::NewPrivateIdentity())) << "a fifth connection in all";
    EXPECT_TRUE(first->PlaceOrder(MakeBookOrder()));
    // A closed connection makes room again, once the server has seen it go.
    last->Close();
    // The server may learn of the closing later than the test does, so the attempt is repeated
    // with a new client each time until one gets its book. An attempt ends with its client
    // destroyed, which frees the place again.
    const auto admitted = [&] {
        OrderBookTestClient client;
        return client.Open(Port(), /*awaitBook=*/false) && client.AwaitMethod("init_orders", 0, 2s);
    };
    EXPECT_TRUE(kalvren::test::SpinUntil(admitted, 10s));
}

// The messages of the error responses a connection got for frames dropped unread (id null).
std::vector<std::string> RateErrors(const OrderBookTestClient& client)
{
    std::vector<std::string> errors;
    for (const auto& frame : client.AllFrames()) {
        // The id is null because the frame was dropped before its id could be read, so such an
        // error belongs to the connection and to no single request. Testing for "result" first
        // keeps at("id") away from notifications, which have none.
        if (frame.contains("result") && frame.at("id").is_null()
            && frame.at("result").at("error").at("code") == OrderServiceServer::kLimitExceeded)
            errors.push_back(frame.at("result").at("error").at("message").get<std::string>());
    }
    return errors;
}

TEST_F(OrderServiceServerTest, FramesBeyondTheRateAreDroppedAndAPersistentFlooderIsClosed)
{
    const kalvren::config::ServerLimits limits;
    auto flooder = Connect();
    auto watcher = Connect();
    const auto errorsOf = [](const OrderBookTestClient& client) { return RateErrors(client).size(); };
    std::vector<QUuid> requests;
    // Four times what a second allows, sent at once, so some frames exceed the rate even if the
    // burst is spread over two seconds.
    for (std::size_t i = 0; i < 4 * limits.frames_per_second; ++i)
        requests.push_back(flooder->RequestAsSelf("add_orders", OrdersParams(flooder->Id(), {})));
    // One error for the burst and not one per dropped frame; otherwise a flood would be answered
    // with a flood.
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return errorsOf(*flooder) == 1; }, 10s));
    // Whatever came within the second was answered; the rest was dropped unanswered.
    EXPECT_TRUE(flooder->AwaitResponse(requests.front()));
    // The last request lies far beyond the limit. The short wait gives a late answer a chance
    // before its absence is taken as proof.
    EXPECT_FALSE(flooder->AwaitResponse(requests.back(), 200ms));
    // A single burst is forgiven: it costs the dropped frames, not the connection.
    EXPECT_TRUE(flooder->IsConnected());
    EXPECT_TRUE(watcher->PlaceOrder(MakeBookOrder()));

    // Keeping it up closes the connection.
    QTimer flood;
    QObject::connect(&flood, &QTimer::timeout, [&] {
        for (std::size_t i = 0; i < limits.frames_per_second; ++i)
            flooder->RequestAsSelf("add_orders", OrdersParams(flooder->Id(), {}));
    });
    // A full second's worth of frames every 250 ms comes to four times the allowed rate, kept up
    // until the server closes. The timer fires inside SpinUntil, which runs the event loop.
    flood.start(250);
    EXPECT_TRUE(kalvren::test::SpinUntil([&] { return !flooder->IsConnected(); }, 10s));
    // Placing the watcher's order runs the event loop as well; a timer left running would go on
    // sending over the closed connection.
    flood.stop();
    EXPECT_TRUE(watcher->PlaceOrder(MakeBookOrder()));
}

// A request is measured on its bytes before it is read: one beyond a second's bytes is dropped
// unread and answered with an error response, and the other clients are served on.
TEST_F(OrderServiceServerTest, BytesBeyondTheRateAreDroppedWithAnErrorResponse)
{
    kalvren::config::ServerLimits limits;
    // 65536 bytes, so that one frame of moderate size is enough to go beyond a second's share.
    limits.bytes_per_second = 64 * 1024;
    StartServer(limits);
    auto flooder = Connect();
    auto watcher = Connect();
    json params = OrdersParams(flooder->Id(), {});
    // The padding alone uses up the 65536 bytes, and the JSON around it takes the frame over the
    // limit. The rest is a valid empty add_orders, which would be answered with "OK" if it were
    // read.
    params["padding"] = std::string(limits.bytes_per_second, 'x');
    const QUuid request = flooder->Request("add_orders", params);
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return !RateErrors(*flooder).empty(); }, 10s));
    // Exactly one error, whose text names the limit in force, here 65536; a client can tell from
    // it which of its limits it hit.
    EXPECT_EQ(RateErrors(*flooder),
        std::vector<std::string> { "At most " + std::to_string(limits.bytes_per_second) + " bytes a second; frames dropped" });
    // Dropped unread: the request itself is never answered.
    EXPECT_FALSE(flooder->AwaitResponse(request, 200ms));
    // One oversized request is no reason to close; the client may go on with smaller ones.
    EXPECT_TRUE(flooder->IsConnected());
    EXPECT_TRUE(watcher->PlaceOrder(MakeBookOrder()));
}

} // namespace order_service_server_test
