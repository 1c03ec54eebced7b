#include "core/orderservice/OrderClientProcess.h"

#include "config/Config.h"
#include "database/DatabaseOrderStore.h"
#include "database/KalvrenDatabase.h"
#include "orderservice/OrderServiceClient.h"
#include "orderservice/ProtocolFrame.h"
#include "orderservice/TransientPayload.h"
#include "swaps/Swap.h"

#include "support/DelayRelay.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/LogCapture.h"
#include "support/OrderBookTestClient.h"
#include "support/OrderServerProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace order_service_client_peer_test {

using kalvren::orderservice::OrderServiceClient;
using kalvren::orderservice::network_identity::NetworkIdentityType;
using kalvren::orderservice::order::Order;
using kalvren::peertopeer::protocol::GenericP2pMessage;
using kalvren::test::OrderClientProcess;
using nlohmann::json;

// ---- The client host: what runs in each child process of OrderClientProcess. ----

void Report(json event)
{
    std::cout << OrderClientProcess::kEventPrefix << event.dump() << std::endl;
}

void Execute(OrderServiceClient& client, const json& command)
{
    const std::string name = command.at("command").get<std::string>();
    if (name == "add") {
        client.AddOrder(command.at("order").get<Order>());
    } else if (name == "accept") {
        client.AcceptOrder(command.at("id").get<std::string>());
    } else if (name == "approve") {
        client.ApproveAcceptOrder(command.at("id").get<std::string>());
    } else if (name == "decline") {
        client.DeclineAcceptOrder(command.at("id").get<std::string>());
    } else if (name == "delete") {
        client.DeleteOrder(command.at("id").get<std::string>());
    } else if (name == "swap") {
        Order order;
        if (!client.FindOrder(command.at("id").get<std::string>(), order))
            return;
        kalvren::peertopeer::Swap swap;
        static_cast<Order&>(swap) = order;
        client.SwapNotification(swap, command.at("action").get<std::string>());
    } else if (name == "send") {
        const QByteArray data = QByteArray::fromStdString(command.at("data").get<std::string>());
        GenericP2pMessage message;
        message.ParseFromString(QByteArray::fromBase64(data).toStdString());
        client.SendTo(QString::fromStdString(command.at("peer").get<std::string>()), message);
    }
}

// Not a test: one installation with its order-service client, run by OrderClientProcess in a
// process of its own.
TEST(OrderClientHost, DISABLED_Serve)
{
    const QString server = qEnvironmentVariable(OrderClientProcess::kServerVariable);
    ASSERT_FALSE(server.isEmpty());
    const QString dataDirectory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_TRUE(QDir().mkpath(dataDirectory));
    kalvren::core::database::SqlDatabaseConfig database;
    database.database_name = "swaps-testnet.db";
    database.SetDatabasePath(dataDirectory);
    ASSERT_TRUE(kalvren::core::database::KalvrenDatabase::CreateDatabase(database));
    ASSERT_TRUE(kalvren::core::database::KalvrenDatabase::CreateOrUpdateTables());

    kalvren::test::FixedConfigurator configurator(kalvren::config::Config(json {
        { "common", { { "net-type", "testnet" } } },
        { "testnet", { { "servers", { { "order-server", { { "address", server.toStdString() } } } } } } },
    }));
    QObject signalsParent;
    OrderServiceClient client(&configurator, &signalsParent);
    client.SetOrderStore(std::make_shared<kalvren::core::database::DatabaseOrderStore>());
    // The public identity: what the book and the peers know the installation by.
    Report({ { "event", "identity" }, { "uuid", client.NetworkIdentity().id } });

    QObject::connect(&client, &OrderServiceClient::Connected, [] { Report({ { "event", "connected" } }); });
    QObject::connect(&client, &OrderServiceClient::Disconnected, [] { Report({ { "event", "disconnected" } }); });
    QObject::connect(&client, &OrderServiceClient::OrdersListChanged,
        [&client] { Report({ { "event", "book" }, { "orders", client.GetOrders() } }); });
    const auto reportOrder = [](const char* event) {
        return [event](const Order& order) { Report({ { "event", event }, { "order", order } }); };
    };
    QObject::connect(&client, &OrderServiceClient::OrderCreated, reportOrder("created"));
    QObject::connect(&client, &OrderServiceClient::OrderAccepted, reportOrder("accepted"));
    QObject::connect(&client, &OrderServiceClient::OrderDeclined, reportOrder("declined"));
    QObject::connect(&client, &OrderServiceClient::OrderAcceptApproved, reportOrder("approved"));
    QObject::connect(&client, &OrderServiceClient::OrderAcceptDeclined, reportOrder("accept-declined"));
    QObject::connect(&client, &OrderServiceClient::OrderAcceptRefused,
        [](const std::string& id) { Report({ { "event", "accept-refused" }, { "id", id } }); });
    QObject::connect(&client, &OrderServiceClient::OrderDeleted,
        [](const std::string& id) { Report({ { "event", "deleted" }, { "id", id } }); });
    QObject::connect(client.Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewPointToPointMessage,
        [](const QString& peer, const GenericP2pMessage& message) {
            Report({ { "event", "message" }, { "peer", peer.toStdString() },
                { "data", QByteArray::fromStdString(message.SerializeAsString()).toBase64().toStdString() } });
        });
    // As the application does: the service asks for the client's data, which it then answers.
    QObject::connect(client.Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewClientDataMessage,
        [&client] {
            kalvren::peertopeer::protocol::ClientData data;
            data.set_action(kalvren::peertopeer::protocol::response_client_data_action);
            data.set_is_testnet(true);
            client.Send(data);
        });

    QEventLoop loop;
    std::thread commands([&client, &loop] {
        std::string line;
        while (std::getline(std::cin, line)) {
            QMetaObject::invokeMethod(
                &client, [&client, line] { Execute(client, json::parse(line)); }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    client.Start();
    loop.exec();
    commands.join();
    client.Stop();
}

// ---- The tests: installations trading through the order-book server program. ----

std::string Packed(const GenericP2pMessage& message)
{
    return QByteArray::fromStdString(message.SerializeAsString()).toBase64().toStdString();
}

Order NewOrder(const std::string& amount)
{
    Order order;
    order.alpha_asset.ledger.name = "Bitcoin";
    order.alpha_asset.name = "BTC";
    order.alpha_asset.nominal_amount = amount;
    order.beta_asset.ledger.name = "Ethereum";
    order.beta_asset.name = "ETH";
    order.beta_asset.nominal_amount = "2.5";
    return order;
}

class OrderServiceClientPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_ = std::make_unique<kalvren::test::OrderServerProcess>();
        maker_ = std::make_unique<OrderClientProcess>(server_->Url());
        taker_ = std::make_unique<OrderClientProcess>(server_->Url());
        ASSERT_NE(maker_->Uuid(), taker_->Uuid());
        ASSERT_TRUE(maker_->WaitFor([this] { return maker_->Count("connected") == 1; }));
        ASSERT_TRUE(taker_->WaitFor([this] { return taker_->Count("connected") == 1; }));
    }

    // Places an order from `client` and returns the id the server gave it, once every client
    // in `watchers` has it in its book.
    std::string Place(
        OrderClientProcess& client, const Order& order, std::initializer_list<OrderClientProcess*> watchers)
    {
        const int before = client.Count("created");
        client.Command({ { "command", "add" }, { "order", order } });
        if (!client.WaitFor([&] { return client.Count("created") > before; }))
            return {};
        const std::string id = client.All("created").at(before).at("order").at("id").get<std::string>();
        for (OrderClientProcess* watcher : watchers) {
            if (!watcher->WaitFor([&] { return watcher->BookHolds(id); }))
                return {};
        }
        return id;
    }

    std::unique_ptr<kalvren::test::OrderServerProcess> server_;
    std::unique_ptr<OrderClientProcess> maker_;
    std::unique_ptr<OrderClientProcess> taker_;
};

TEST_F(OrderServiceClientPeerTest, TakerSeesThePlacedOrderAcceptsItAndTheMakerApproves)
{
    const std::string id = Place(*maker_, NewOrder("0.1"), { maker_.get(), taker_.get() });
    ASSERT_FALSE(id.empty());
    const Order created = taker_->Last("created").at("order").get<Order>();
    EXPECT_EQ(created.maker.id, maker_->Uuid()) << "the maker is the placing installation";
    // Where the taker's client sends the maker its peer messages.
    EXPECT_EQ(created.maker.network_identity.type, NetworkIdentityType::order_service);
    EXPECT_EQ(created.maker.network_identity.id, maker_->Uuid());
    EXPECT_EQ(created.alpha_asset.nominal_amount, "0.1");
    EXPECT_FALSE(created.taker);

    taker_->Command({ { "command", "accept" }, { "id", id } });
    ASSERT_TRUE(maker_->WaitFor([this] { return maker_->Count("accepted") == 1; }));
    const Order accepted = maker_->Last("accepted").at("order").get<Order>();
    EXPECT_EQ(accepted.id, id);
    ASSERT_TRUE(accepted.taker);
    EXPECT_EQ(accepted.taker->id, taker_->Uuid());
    EXPECT_EQ(accepted.taker->network_identity.type, NetworkIdentityType::order_service);
    EXPECT_EQ(accepted.taker->network_identity.id, taker_->Uuid());
    EXPECT_EQ(taker_->Count("accepted"), 0) << "only the maker hears of the accept";

    maker_->Command({ { "command", "approve" }, { "id", id } });
    ASSERT_TRUE(taker_->WaitFor([this] { return taker_->Count("approved") == 1; }));
    const Order approved = taker_->Last("approved").at("order").get<Order>();
    EXPECT_EQ(approved.id, id);
    EXPECT_TRUE(approved.is_accepted);
    EXPECT_TRUE(approved.is_swapping);
    EXPECT_EQ(maker_->Count("approved"), 0) << "only the taker hears of the approval";
}

// Only an accept the service refused is told, by the order's id.
TEST_F(OrderServiceClientPeerTest, AnAcceptTheServiceRefusesIsTold)
{
    const std::string id = Place(*maker_, NewOrder("0.1"), { maker_.get(), taker_.get() });
    ASSERT_FALSE(id.empty());
    maker_->Command({ { "command", "accept" }, { "id", id } });
    taker_->Command({ { "command", "accept" }, { "id", "no-such-order" } });
    ASSERT_TRUE(maker_->WaitFor([this] { return maker_->Count("accept-refused") == 1; }));
    EXPECT_EQ(maker_->Last("accept-refused").at("id"), id) << "its own order";
    ASSERT_TRUE(taker_->WaitFor([this] { return taker_->Count("accept-refused") == 1; }));
    EXPECT_EQ(taker_->Last("accept-refused").at("id"), "no-such-order");

    taker_->Command({ { "command", "accept" }, { "id", id } });
    ASSERT_TRUE(maker_->WaitFor([this] { return maker_->Count("accepted") == 1; }));
    EXPECT_EQ(taker_->Count("accept-refused"), 1) << "an accept taken in is not told";
}

TEST_F(OrderServiceClientPeerTest, ADeclinedAcceptReopensTheOrder)
{
    const std::string id = Place(*maker_, NewOrder("0.1"), { maker_.get(), taker_.get() });
    ASSERT_FALSE(id.empty());
    taker_->Command({ { "command", "accept" }, { "id", id } });
    ASSERT_TRUE(maker_->WaitFor([this] { return maker_->Count("accepted") == 1; }));

    maker_->Command({ { "command", "decline" }, { "id", id } });
    ASSERT_TRUE(maker_->WaitFor([this] { return maker_->Count("declined") == 1; }));
    EXPECT_EQ(maker_->Last("declined").at("order").at("id"), id);
    EXPECT_FALSE(maker_->Last("declined").at("order").get<Order>().is_accepted);
    ASSERT_TRUE(taker_->WaitFor([&] {
        const auto order = taker_->BookOrder(id);
        return order && !order->is_accepted;
    })) << "the taker sees the order open again";
    EXPECT_EQ(taker_->Count("approved"), 0);
}

TEST_F(OrderServiceClientPeerTest, AFinishedSwapReportedByItsMakerLeavesTheBook)
{
    const std::string id = Place(*maker_, NewOrder("0.1"), { maker_.get(), taker_.get() });
    ASSERT_FALSE(id.empty());
    taker_->Command({ { "command", "accept" }, { "id", id } });
    ASSERT_TRUE(maker_->WaitFor([this] { return maker_->Count("accepted") == 1; }));
    maker_->Command({ { "command", "approve" }, { "id", id } });
    ASSERT_TRUE(taker_->WaitFor([this] { return taker_->Count("approved") == 1; }));
    ASSERT_TRUE(maker_->WaitFor([&] {
        const auto order = maker_->BookOrder(id);
        return order && order->is_swapping;
    }));

    maker_->Command({ { "command", "swap" }, { "id", id }, { "action", "maker-finished" } });
    for (OrderClientProcess* client : { maker_.get(), taker_.get() })
        EXPECT_TRUE(client->WaitFor([&] { return !client->BookHolds(id); }));
}

TEST_F(OrderServiceClientPeerTest, PeerMessagesArriveUnchangedFromTheirSender)
{
    GenericP2pMessage start;
    start.set_message_id("{11111111-2222-4333-8444-555555555555}");
    start.set_message_type(kalvren::peertopeer::protocol::swap_start);
    start.mutable_swap_start()->set_order_id("order-1");
    start.mutable_swap_start()->set_maker_id(maker_->Uuid());
    start.mutable_swap_start()->set_taker_id(taker_->Uuid());
    GenericP2pMessage confirm;
    confirm.set_message_id("{66666666-7777-4888-8999-aaaaaaaaaaaa}");
    confirm.set_message_type(kalvren::peertopeer::protocol::order_confirm);
    confirm.mutable_order_confirm();

    maker_->Command({ { "command", "send" }, { "peer", taker_->Uuid() }, { "data", Packed(start) } });
    taker_->Command({ { "command", "send" }, { "peer", maker_->Uuid() }, { "data", Packed(confirm) } });

    ASSERT_TRUE(taker_->WaitFor([this] { return taker_->Count("message") == 1; }));
    ASSERT_TRUE(maker_->WaitFor([this] { return maker_->Count("message") == 1; }));
    EXPECT_EQ(taker_->Last("message").at("peer"), maker_->Uuid());
    EXPECT_EQ(taker_->Last("message").at("data"), Packed(start));
    EXPECT_EQ(maker_->Last("message").at("peer"), taker_->Uuid());
    EXPECT_EQ(maker_->Last("message").at("data"), Packed(confirm));
}

TEST_F(OrderServiceClientPeerTest, ADeletedOrderLeavesBothBooks)
{
    const std::string kept = Place(*maker_, NewOrder("0.1"), { maker_.get(), taker_.get() });
    const std::string deleted = Place(*maker_, NewOrder("0.2"), { maker_.get(), taker_.get() });
    ASSERT_FALSE(kept.empty());
    ASSERT_FALSE(deleted.empty());

    maker_->Command({ { "command", "delete" }, { "id", deleted } });
    for (OrderClientProcess* client : { maker_.get(), taker_.get() }) {
        ASSERT_TRUE(client->WaitFor([&] { return !client->BookHolds(deleted); }));
        EXPECT_TRUE(client->BookHolds(kept));
        ASSERT_EQ(client->Count("deleted"), 1);
        EXPECT_EQ(client->Last("deleted").at("id"), deleted);
    }
}

TEST_F(OrderServiceClientPeerTest, AfterAServerRestartBothClientsReconnectAndAnnounceTheirStoredOrders)
{
    const std::string makers = Place(*maker_, NewOrder("0.1"), { maker_.get(), taker_.get() });
    const std::string takers = Place(*taker_, NewOrder("0.3"), { maker_.get(), taker_.get() });
    ASSERT_FALSE(makers.empty());
    ASSERT_FALSE(takers.empty());

    // Killed: no closing handshake tells the clients, the dropped sockets must.
    const quint16 port = server_->Port();
    const auto certificate = server_->Certificate();
    server_->Kill();
    for (OrderClientProcess* client : { maker_.get(), taker_.get() }) {
        ASSERT_TRUE(client->WaitFor([&] { return client->Count("disconnected") == 1; }));
        EXPECT_TRUE(client->Book().empty()) << "a lost connection empties the book";
    }

    // The clients know the server by its address: the new one listens on the same port.
    kalvren::test::OrderServerProcess::Options samePort;
    samePort.extraArguments = QStringList { QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port) };
    // With its certificate, which the clients pinned at first use.
    samePort.certificate = certificate;
    server_ = std::make_unique<kalvren::test::OrderServerProcess>(samePort);
    ASSERT_EQ(server_->Port(), port);
    for (OrderClientProcess* client : { maker_.get(), taker_.get() }) {
        ASSERT_TRUE(client->WaitFor([&] { return client->Count("connected") == 2; }));
        // Each order comes back only because its own maker announced it from its database.
        EXPECT_TRUE(client->WaitFor([&] { return client->BookHolds(makers) && client->BookHolds(takers); }));
    }
}

// The maker's identity is in every book. An attacker who presents it as its connection's
// Origin, as shown or as its bare digits, can neither delete the maker's order nor read the
// peer messages sent to the maker.
TEST_F(OrderServiceClientPeerTest, AMakersIdentityReadInTheBookCannotActForIt)
{
    const std::string id = Place(*maker_, NewOrder("0.1"), { maker_.get(), taker_.get() });
    ASSERT_FALSE(id.empty());
    const QString seen = QString::fromStdString(taker_->Last("created").at("order").at("maker").at("id"));
    ASSERT_EQ(seen.toStdString(), maker_->Uuid());

    kalvren::test::OrderBookTestClient asShown(seen);
    ASSERT_TRUE(asShown.Open(server_->Port(), /*awaitBook=*/false));
    EXPECT_TRUE(kalvren::test::SpinUntil([&] { return !asShown.IsConnected(); }, std::chrono::seconds(10)));

    kalvren::test::OrderBookTestClient asDigits(QUuid::fromString(seen).toString(QUuid::Id128));
    ASSERT_TRUE(asDigits.Open(server_->Port()));
    const json asMaker = { { "client_id", maker_->Uuid() }, { "orders_ids", { id } } };
    const auto refused = asDigits.AwaitResponse(asDigits.Request("delete_orders", asMaker));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->at("result").contains("error"));
    const auto notOwn = asDigits.AwaitResponse(asDigits.RequestAsSelf("delete_orders", { { "orders_ids", { id } } }));
    ASSERT_TRUE(notOwn);
    EXPECT_TRUE(notOwn->at("result").contains("error"));

    GenericP2pMessage confirm;
    confirm.set_message_id("{66666666-7777-4888-8999-aaaaaaaaaaaa}");
    confirm.set_message_type(kalvren::peertopeer::protocol::order_confirm);
    confirm.mutable_order_confirm();
    taker_->Command({ { "command", "send" }, { "peer", maker_->Uuid() }, { "data", Packed(confirm) } });
    ASSERT_TRUE(maker_->WaitFor([this] { return maker_->Count("message") == 1; }));
    EXPECT_TRUE(asDigits.Frames("transient").empty());

    // A later order of the maker reaches the taker, whose book still holds the first.
    const std::string later = Place(*maker_, NewOrder("0.2"), { taker_.get() });
    ASSERT_FALSE(later.empty());
    EXPECT_TRUE(taker_->BookHolds(id));
    EXPECT_EQ(taker_->Count("deleted"), 0);
}

// ---- One client in this process, and books long enough to be read aside. ----

// Each update or book frame of these is far longer than what the client reads on its own thread.
constexpr int kLongBookOrders = 2000;
constexpr int kLongBookOrdersPerRequest = 250;

class LongBookPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kalvren::test::OrderServerProcess::Options options;
        options.extraArguments = QStringList { "--max-open-orders", "100000", "--max-orders-per-request",
            QString::number(kLongBookOrdersPerRequest), "--max-frames-per-second", "100000",
            "--max-bytes-per-second", "1000000000" };
        server_ = std::make_unique<kalvren::test::OrderServerProcess>(options);
        ASSERT_TRUE(maker_.Open(server_->Port()));
        configurator_ = std::make_unique<kalvren::test::FixedConfigurator>(kalvren::config::Config(json {
            { "common", { { "net-type", "testnet" } } },
            { "testnet",
                { { "servers", { { "order-server", { { "address", server_->Url().toStdString() } } } } } } },
        }));
    }

    // A client that answers the service's request for its data, as the application does.
    std::unique_ptr<OrderServiceClient> NewClient()
    {
        auto client = std::make_unique<OrderServiceClient>(configurator_.get(), &signalsParent_);
        QObject::connect(client->Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewClientDataMessage,
            [client = client.get()] {
                kalvren::peertopeer::protocol::ClientData data;
                data.set_action(kalvren::peertopeer::protocol::response_client_data_action);
                data.set_is_testnet(true);
                client->Send(data);
            });
        return client;
    }

    // Sends the long book's orders in a few requests; the maker's own updates tell when they are in.
    void SendLongBook()
    {
        for (int placed = 0; placed < kLongBookOrders; placed += kLongBookOrdersPerRequest) {
            json orders = json::array();
            for (int n = placed; n < placed + kLongBookOrdersPerRequest; ++n)
                orders.push_back(kalvren::test::MakeBookOrder("0." + std::to_string(100000 + n)));
            maker_.RequestAsSelf("add_orders", { { "orders", orders } });
        }
    }

    // New orders the maker has seen announced.
    std::size_t AnnouncedToMaker() const
    {
        std::size_t count = 0;
        for (const json& update : maker_.Frames("update"))
            count += update.at("params").value("new_orders", json::array()).size();
        return count;
    }

    std::unique_ptr<kalvren::test::OrderServerProcess> server_;
    kalvren::test::OrderBookTestClient maker_;
    std::unique_ptr<kalvren::test::FixedConfigurator> configurator_;
    QObject signalsParent_;
};

// Long updates, a relayed message and a deletion come one after another while the client still
// reads the long ones: its signals follow the server's frames one for one, as the maker's own
// connection received them.
TEST_F(LongBookPeerTest, FramesTakeEffectInTheServersOrderWhileLongOnesAreRead)
{
    const auto first = maker_.PlaceOrder(kalvren::test::MakeBookOrder("0.9"));
    ASSERT_TRUE(first);
    const auto client = NewClient();
    std::vector<std::string> events;
    QObject::connect(client.get(), &OrderServiceClient::OrderCreated,
        [&events](const Order& order) { events.push_back("created:" + order.id); });
    QObject::connect(client.get(), &OrderServiceClient::OrderDeleted,
        [&events](const std::string& id) { events.push_back("deleted:" + id); });
    QObject::connect(client.get(), &OrderServiceClient::OrdersListChanged, [&events] { events.push_back("list"); });
    QObject::connect(client->Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewPointToPointMessage,
        [&events](const QString&, const GenericP2pMessage& message) { events.push_back("message:" + message.message_id()); });
    client->Start();
    ASSERT_TRUE(kalvren::test::SpinUntil([&client] { return client->GetOrders().size() == 1; }, std::chrono::seconds(10)));
    events.clear();
    const std::size_t updatesBefore = maker_.Frames("update").size();

    SendLongBook();
    ASSERT_TRUE(kalvren::test::SpinUntil(
        [this] { return AnnouncedToMaker() == 1 + static_cast<std::size_t>(kLongBookOrders); }, std::chrono::seconds(30)));
    GenericP2pMessage confirm;
    confirm.set_message_id("m-1");
    confirm.set_message_type(kalvren::peertopeer::protocol::order_confirm);
    confirm.mutable_order_confirm();
    maker_.Notify("transient",
        kalvren::orderservice::transient_payload::TransientPayload(
            maker_.Id(), client->NetworkIdentity().id, confirm.SerializeAsString()));
    maker_.RequestAsSelf("delete_orders", { { "orders_ids", { *first } } });
    // The maker's connection tells the server's order; it may get its copy of the deletion after
    // the client has applied it.
    const auto deletedToMaker = [this] {
        const std::vector<json> updates = maker_.Frames("update");
        return std::any_of(updates.begin(), updates.end(), [](const json& update) {
            return update.at("params").contains("deleted_orders");
        });
    };
    ASSERT_TRUE(kalvren::test::SpinUntil(
        [&events, &first, &deletedToMaker] {
            return std::count(events.begin(), events.end(), "deleted:" + *first) == 1 && events.back() == "list"
                && deletedToMaker();
        },
        std::chrono::seconds(30)));

    const std::vector<json> updates = maker_.Frames("update");
    std::vector<std::string> expected;
    for (std::size_t n = updatesBefore; n < updates.size(); ++n) {
        const json& params = updates.at(n).at("params");
        if (params.contains("deleted_orders")) {
            expected.push_back("message:m-1");
            for (const json& id : params.at("deleted_orders"))
                expected.push_back("deleted:" + id.get<std::string>());
            expected.push_back("list");
        }
        if (params.contains("new_orders")) {
            for (const json& order : params.at("new_orders"))
                expected.push_back("created:" + order.at("id").get<std::string>());
            expected.push_back("list");
        }
    }
    EXPECT_EQ(events, expected);
    EXPECT_EQ(client->GetOrders().size(), static_cast<std::size_t>(kLongBookOrders));
    client->Stop();
}

// Destroyed while it reads the long book it got on connecting, the client leaves nothing behind
// that runs later, and the next client reads the whole book.
TEST_F(LongBookPeerTest, AClientDestroyedWhileReadingTheBookLeavesTheNextOneUndisturbed)
{
    SendLongBook();
    ASSERT_TRUE(kalvren::test::SpinUntil(
        [this] { return AnnouncedToMaker() == static_cast<std::size_t>(kLongBookOrders); }, std::chrono::seconds(30)));
    {
        const auto client = NewClient();
        client->Start();
        // Until the book is on its way or being read.
        ASSERT_TRUE(kalvren::test::SpinUntil([&client] { return client->IsConnected(); }, std::chrono::seconds(10)));
        kalvren::test::SpinUntil([&client] { return !client->GetOrders().empty(); }, std::chrono::milliseconds(30));
    }
    const auto next = NewClient();
    next->Start();
    EXPECT_TRUE(kalvren::test::SpinUntil(
        [&next] { return next->GetOrders().size() == static_cast<std::size_t>(kLongBookOrders); },
        std::chrono::seconds(30)));
    next->Stop();
}

// Cut and opened again while the long book is on its way or being read, the client ends with the
// book of its last connection, whole, and nothing of the connections before empties it later.
TEST_F(LongBookPeerTest, ReconnectingWhileTheBookArrivesEndsWithTheLastConnectionsBook)
{
    SendLongBook();
    ASSERT_TRUE(kalvren::test::SpinUntil(
        [this] { return AnnouncedToMaker() == static_cast<std::size_t>(kLongBookOrders); }, std::chrono::seconds(30)));
    const auto client = NewClient();
    int connections = 0;
    QObject::connect(client.get(), &OrderServiceClient::Connected, [&connections] { ++connections; });
    client->Start();
    for (int cut = 1; cut <= 3; ++cut) {
        ASSERT_TRUE(kalvren::test::SpinUntil([&] { return connections == cut; }, std::chrono::seconds(10)));
        client->Reconnect();
        EXPECT_FALSE(client->IsConnected()) << "a cut connection counts as lost at once";
    }
    ASSERT_TRUE(kalvren::test::SpinUntil(
        [&client] { return client->GetOrders().size() == static_cast<std::size_t>(kLongBookOrders); },
        std::chrono::seconds(30)));
    kalvren::test::Spin(std::chrono::milliseconds(500));
    EXPECT_EQ(client->GetOrders().size(), static_cast<std::size_t>(kLongBookOrders));
    EXPECT_TRUE(client->IsConnected());
    EXPECT_EQ(connections, 4);
    client->Stop();
}

// A burst of relayed messages, far more than one turn of the event loop takes in, all reach the
// signals object, in the order sent.
TEST_F(LongBookPeerTest, ABurstOfRelayedMessagesArrivesWholeAndInOrder)
{
    constexpr int kBurst = 2000;
    const auto client = NewClient();
    std::vector<std::string> arrived;
    QObject::connect(client->Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewPointToPointMessage,
        [&arrived](const QString&, const GenericP2pMessage& message) { arrived.push_back(message.message_id()); });
    // Relayed to the client once the service has taken its data in and sent it the book.
    ASSERT_TRUE(maker_.PlaceOrder(kalvren::test::MakeBookOrder("0.9")));
    client->Start();
    ASSERT_TRUE(kalvren::test::SpinUntil([&client] { return client->GetOrders().size() == 1; }, std::chrono::seconds(10)));
    // The frames are made first and then sent in one go. Packing a payload takes a while on a
    // busy machine, and the maker's socket lives on this thread: the loop turns now and then
    // meanwhile, or the server, its pings unanswered, drops the maker and every message with it.
    std::vector<std::string> sent;
    std::vector<QString> frames;
    QElapsedTimer sinceTurn;
    sinceTurn.start();
    for (int n = 0; n < kBurst; ++n) {
        GenericP2pMessage message;
        message.set_message_id("m-" + std::to_string(n));
        message.set_message_type(kalvren::peertopeer::protocol::order_confirm);
        message.mutable_order_confirm()->set_order_id("o-" + std::to_string(n));
        frames.push_back(kalvren::orderservice::WriteNotification("transient",
            kalvren::orderservice::transient_payload::TransientPayload(
                maker_.Id(), client->NetworkIdentity().id, message.SerializeAsString())));
        sent.push_back(message.message_id());
        if (sinceTurn.elapsed() > 500) {
            kalvren::test::TurnEventLoop();
            sinceTurn.restart();
        }
    }
    for (const QString& frame : frames)
        maker_.SendText(frame);
    EXPECT_TRUE(kalvren::test::SpinUntil([&] { return arrived.size() >= sent.size(); }, std::chrono::seconds(30)))
        << arrived.size() << " arrived";
    EXPECT_EQ(arrived, sent);
    client->Stop();
}

// ---- One client in this process, reaching the server through a link that can be cut. ----

// Two minutes of outage at a tenth of the pace (waits from 100 ms up to 6 s instead of from 1 s
// up to a minute): the attempts back off, about eight and not one a second; the outage is
// logged once as it begins and once as it ends, with its count; the client comes back by itself
// once the link does.
TEST(OrderServiceOutagePeerTest, AnOutageIsLoggedOnceAsItBeginsAndOnceAsItEndsWhileTheAttemptsBackOff)
{
    const kalvren::test::LogCapture logs(kalvren::log::warning);
    kalvren::test::OrderServerProcess server;
    kalvren::test::DelayRelay link(server.Port());
    QUrl address(server.Url());
    address.setPort(link.Port());
    kalvren::test::FixedConfigurator configurator(kalvren::config::Config(json {
        { "common", { { "net-type", "testnet" } } },
        { "testnet", { { "servers", { { "order-server", { { "address", address.toString().toStdString() } } } } } } },
    }));
    QObject signalsParent;
    kalvren::orderservice::OrderServiceClientTiming tenth;
    tenth.firstReconnectMs = 100;
    tenth.reconnectCeilingMs = 6000;
    OrderServiceClient client(&configurator, &signalsParent, tenth);
    // Counted here, not at the relay: on a shared machine others' clients may knock at its port.
    int attempts = 0;
    int connections = 0;
    QObject::connect(&client, &OrderServiceClient::ConnectionNotification,
        [&](kalvren::core::api::NotificationType, const QString& text) {
            attempts += text.endsWith(QLatin1String(": reconnect")) ? 1 : 0;
        });
    QObject::connect(&client, &OrderServiceClient::Connected, [&] { ++connections; });
    client.Start();
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return client.IsConnected(); }, std::chrono::seconds(20)));

    link.Cut();
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return !client.IsConnected(); }, std::chrono::seconds(20)));
    attempts = 0;
    // The outage itself: its length is the scenario, not a wait for an event.
    kalvren::test::Spin(std::chrono::seconds(12));
    EXPECT_GE(attempts, 5);
    EXPECT_LE(attempts, 11);
    link.Restore();
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return client.IsConnected(); }, std::chrono::seconds(20)));
    EXPECT_EQ(connections, 2);
    // The wallet's own stop ends the connection too, and is no outage.
    client.Stop();

    const QStringList lines = logs.Lines("orderserviceclient.log");
    const QStringList warnings = lines.filter(QRegularExpression(QStringLiteral("^\\S+ \\S+ (WARN|ERROR|FATAL) ")));
    EXPECT_EQ(warnings.size(), 2) << lines.join('\n').toStdString();
    const QStringList reached = lines.filter(QStringLiteral("reachable again after"));
    ASSERT_EQ(reached.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(reached.front().contains(QRegularExpression(QStringLiteral("after 1[0-9] s, ([5-9]|1[0-3]) attempts"))))
        << reached.front().toStdString();
}

} // namespace order_service_client_peer_test
