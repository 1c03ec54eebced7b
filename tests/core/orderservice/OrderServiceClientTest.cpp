/*
 * Exercises the order service client from both ends: most tests hand it JSON frames directly, as a
 * socket would, and the last group lets it open real connections. Frames are built by small
 * helpers, and what they cause is checked through the recorded signals, the client's in-memory
 * book and the rows in the database. The book changes in the test's thread, while store writes,
 * loads and the reading of long frames run on other threads. Tests must therefore call
 * WaitForStore before looking at rows, and spin the event loop before expecting the effect of a
 * long frame.
 */
#include "orderservice/OrderServiceClient.h"

#include "core/database/DatabaseFixture.h"
#include "core/swaps/SwapSamples.h"
#include "database/DatabaseOrderStore.h"
#include "keys/KeyFile.h"
#include "keys/ServiceIdentity.h"
#include "orderservice/ClientDataPayload.h"
#include "orderservice/DataPacking.h"
#include "orderservice/OrderRequestPayload.h"
#include "orderservice/OrdersPayload.h"
#include "orderservice/ProtocolFrame.h"
#include "orderservice/ProtocolMethods.h"
#include "orderservice/TransientPayload.h"
#include "orderservice/UpdatePayload.h"
#include "orderserver/OrderServiceServer.h"

#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/LoopbackHttp.h"
#include "support/TestCertificate.h"
#include "support/WorkingDirectory.h"

#include "order-request.pb.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace order_service_client_test {

using namespace kalvren::orderservice;
using kalvren::core::api::NotificationType;
using kalvren::orderservice::order::Order;
using kalvren::orderservice::order::Orders;
using kalvren::peertopeer::Swap;
using kalvren::peertopeer::protocol::ClientData;
using kalvren::peertopeer::protocol::GenericP2pMessage;
using kalvren::test::FixedConfigurator;
using nlohmann::json;
using namespace std::chrono_literals;
using ConnectionState = kalvren::core::api::INetworkService::ConnectionState;
using ServiceState = kalvren::core::api::IService::ServiceState;

// Two identities besides Me(). kOther is the usual counterparty, and kThird is needed where the
// taker must be neither the maker nor this installation.
const std::string kOther = "{5d0e8a51-7c3b-4f0e-9a12-3b4c5d6e7f80}";
const std::string kThird = "{9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d}";

// The public identity of this installation's private one, as the client computes it.
std::string Me()
{
    // Read on every call instead of being kept in a namespace-scope constant, which would load the
    // key before any fixture's SetUp has run.
    return kalvren::keys::PublicIdentity(KeyFile::LoadPrivateIdentity()).toString().toStdString();
}

// The flags and the taker are set independently, so a test can build records such as a taker
// without an accept. Everything else is fixed, so two calls with the same arguments give equal
// orders. The comparisons of whole orders further down rely on that.
Order MakeOrder(const std::string& id, const std::string& maker, bool accepted = false, bool swapping = false,
    const std::optional<std::string>& taker = std::nullopt)
{
    Order order;
    order.id = id;
    order.maker.id = maker;
    order.is_accepted = accepted;
    order.is_swapping = swapping;
    order.alpha_asset.name = "BTC";
    order.alpha_asset.nominal_amount = "0.1";
    order.beta_asset.name = "ETH";
    order.beta_asset.nominal_amount = "2";
    if (taker) {
        // The taker is optional and starts empty, so it has to be created before its id can be
        // written. Without a taker argument it stays empty.
        order.taker.emplace();
        order.taker->id = *taker;
    }
    return order;
}

// The frame of a whole book, as the service sends it. The client merges it into what it holds, so
// sending a second one does not remove orders that it leaves out.
QString InitOrdersFrame(const Orders& orders)
{
    orders_payload::OrdersPayload payload;
    payload.client_id = "server";
    payload.orders = orders;
    return WriteNotification(method::kInitOrders, payload);
}

// Takes raw JSON instead of a typed payload, so that a test can leave lists out, send them empty
// or give them a wrong shape.
QString UpdateFrame(const json& params)
{
    return WriteNotification(method::kUpdate, params);
}

// Keeps the order of the list, so comparing the result also checks positions in the book and not
// just membership.
std::vector<std::string> Ids(const Orders& orders)
{
    std::vector<std::string> ids;
    for (const Order& order : orders)
        ids.push_back(order.id);
    return ids;
}

// A client without a server: frames are handed to it as the socket would. Every signal it
// emits is recorded in order, with the book's record of the order at that moment.
class OrderServiceClientTest : public kalvren::test::DatabaseFixture {
protected:
    // The base class is set up first, before a client and its store exist, and the recorders are
    // connected last, before the first frame can arrive.
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        client_ = std::make_unique<OrderServiceClient>(&configurator_, &signalsParent_);
        client_->SetOrderStore(std::make_shared<kalvren::core::database::DatabaseOrderStore>());
        // Makes one slot for each signal name. The inner lambda copies the name, because the
        // parameter it comes from is gone once the outer lambda returns.
        const auto record = [this](const std::string& name) {
            return [this, name](const Order& order) {
                Order inBook;
                const bool found = client_->FindOrder(order.id, inBook);
                events_.push_back(name + ":" + order.id);
                // An order that is not in the book counts as not accepted. Deletions and list
                // changes add no entry here, so positions match those in events_ only up to the
                // first such event.
                bookAccepted_.push_back(found && inBook.is_accepted);
            };
        };
        QObject::connect(client_.get(), &OrderServiceClient::OrderCreated, record("created"));
        QObject::connect(client_.get(), &OrderServiceClient::OrderAccepted, record("accepted"));
        QObject::connect(client_.get(), &OrderServiceClient::OrderDeclined, record("declined"));
        QObject::connect(client_.get(), &OrderServiceClient::OrderAcceptApproved, record("approved"));
        QObject::connect(client_.get(), &OrderServiceClient::OrderAcceptDeclined, record("accept-declined"));
        QObject::connect(client_.get(), &OrderServiceClient::OrderDeleted,
            [this](const std::string& id) { events_.push_back("deleted:" + id); });
        QObject::connect(
            client_.get(), &OrderServiceClient::OrdersListChanged, [this] { events_.push_back("list"); });
    }

    void TearDown() override
    {
        // The client goes before the base class cleans up, in the reverse of SetUp, so that no
        // client with a store is left while that happens.
        client_.reset();
        DatabaseFixture::TearDown();
    }

    // Feeds frames and forgets the signals they caused.
    void Prime(const QStringList& frames)
    {
        // Suited to short frames only. Those have taken effect when OnNewTextMessage returns,
        // while a long frame read on the other thread would signal after the lists below were
        // cleared.
        for (const QString& frame : frames)
            client_->OnNewTextMessage(frame);
        events_.clear();
        bookAccepted_.clear();
    }

    // What the database holds once the client's store thread has made every write asked so far.
    std::vector<std::string> StoredOrderIds() const
    {
        client_->WaitForStore();
        std::vector<std::string> ids;
        // Sorted by id, so expected lists are alphabetical whatever the order of the writes:
        // "mine" comes before "theirs".
        for (const QVariantList& row : Sql("SELECT order_id FROM orders ORDER BY order_id;"))
            ids.push_back(row.at(0).toString().toStdString());
        return ids;
    }

    // The configuration names the network but no order server, and the fixture never starts its
    // client. The configurator and the signals' parent are declared before the client because it
    // is given pointers to both, and members are destroyed in reverse order.
    FixedConfigurator configurator_ { kalvren::config::Config(json { { "common", { { "net-type", "testnet" } } } }) };
    QObject signalsParent_;
    std::unique_ptr<OrderServiceClient> client_;
    std::vector<std::string> events_;
    std::vector<bool> bookAccepted_;
};

TEST_F(OrderServiceClientTest, StartsStoppedAndDisconnectedAsTheOrderServiceIdentity)
{
    EXPECT_EQ(client_->ServiceName(), "OrderServiceClient");
    EXPECT_EQ(client_->GetServiceState(), ServiceState::Stopped);
    EXPECT_EQ(client_->GetConnectionState(), ConnectionState::Disconnected);
    EXPECT_EQ(client_->NetworkIdentity().type, network_identity::NetworkIdentityType::order_service);
    EXPECT_EQ(client_->NetworkIdentity().id, Me());
    EXPECT_EQ(client_->Signals()->parent(), &signalsParent_);
    EXPECT_EQ(client_->CreateInfoMessage("connected to Order server"),
        "OrderServiceClient service: connected to Order server");
}

TEST_F(OrderServiceClientTest, InitOrdersMergesIntoTheBookWithoutStoringAnything)
{
    client_->OnNewTextMessage(InitOrdersFrame({}));
    EXPECT_TRUE(events_.empty()) << "an empty list changes nothing";

    // Each new order gets its own signal in the order of the frame, followed by a single list
    // signal for the whole frame.
    client_->OnNewTextMessage(InitOrdersFrame({ MakeOrder("a", kOther), MakeOrder("b", Me()) }));
    EXPECT_EQ(events_, (std::vector<std::string> { "created:a", "created:b", "list" }));

    events_.clear();
    Order changed = MakeOrder("a", kOther);
    changed.beta_asset.nominal_amount = "3";
    client_->OnNewTextMessage(InitOrdersFrame({ changed, MakeOrder("c", kOther) }));
    EXPECT_EQ(events_, (std::vector<std::string> { "created:c", "list" })) << "a known id is replaced quietly";
    EXPECT_EQ(Ids(client_->GetOrders()), (std::vector<std::string> { "a", "b", "c" }));
    EXPECT_EQ(client_->GetOrders().front().beta_asset.nominal_amount, "3");
    // Order "b" belongs to this installation and would have been saved had it come in an update,
    // so the empty table shows that the kind of frame decides.
    EXPECT_TRUE(StoredOrderIds().empty()) << "the initial book is not stored";
}

TEST_F(OrderServiceClientTest, UpdateDeletesOrdersAndTheRowsOfOwnOnes)
{
    // Sent as an update and not as an initial book, because only then is the own order saved. The
    // client does not save "theirs", which is why its row is added by hand below.
    Prime({ UpdateFrame({ { "new_orders", { MakeOrder("mine", Me()), MakeOrder("theirs", kOther) } } }) });
    // A row of another installation under a known id must survive a delete from the book.
    ASSERT_TRUE(db_.AddUpdateOrder(MakeOrder("theirs", kOther)));
    ASSERT_EQ(StoredOrderIds(), (std::vector<std::string> { "mine", "theirs" }));

    // Not even the list signal comes, unlike with an empty list of new orders, which does send it.
    client_->OnNewTextMessage(UpdateFrame({ { "deleted_orders", { "unknown", "other-unknown" } } }));
    EXPECT_TRUE(events_.empty()) << "ids the book does not hold change nothing";

    // The unknown id stands between two known ones to show that it is skipped without ending the
    // work on the rest of the list.
    client_->OnNewTextMessage(UpdateFrame({ { "deleted_orders", { "mine", "unknown", "theirs" } } }));
    EXPECT_EQ(events_, (std::vector<std::string> { "deleted:mine", "deleted:theirs", "list" }));
    EXPECT_TRUE(client_->GetOrders().empty());
    EXPECT_EQ(StoredOrderIds(), (std::vector<std::string> { "theirs" }));
}

// A shared book is what other threads read: no later change may reach it, whether it replaces,
// adds or deletes an order.
TEST_F(OrderServiceClientTest, SharedBookKeepsWhatItHeldWhileTheBookChanges)
{
    Prime({ InitOrdersFrame({ MakeOrder("a", kOther), MakeOrder("b", kOther) }) });
    const std::shared_ptr<const Orders> held = client_->SharedOrders();
    // Compares addresses, not contents: as long as nothing changes, the caller and the client look
    // at the same object.
    EXPECT_EQ(held.get(), &client_->GetOrders()) << "shared, not copied, while it stands";

    // From here each kind of change is made while `held` is still in use: replace, delete, add,
    // and merge of an initial book. Each must leave the list behind `held` as it was.
    Order changed = MakeOrder("a", kOther);
    changed.beta_asset.nominal_amount = "3";
    client_->OnNewTextMessage(UpdateFrame({ { "modified_orders", { changed } } }));
    client_->OnNewTextMessage(UpdateFrame({ { "deleted_orders", { "b" } } }));
    client_->OnNewTextMessage(UpdateFrame({ { "new_orders", { MakeOrder("c", kOther) } } }));
    client_->OnNewTextMessage(InitOrdersFrame({ MakeOrder("d", kOther) }));
    // Starting from a and b, the steps give a(3), b, then a(3), then a(3), c, and finally a(3), c,
    // d. The replaced order keeps its place and new ones go to the end.
    EXPECT_EQ(Ids(client_->GetOrders()), (std::vector<std::string> { "a", "c", "d" }));
    EXPECT_EQ(client_->GetOrders().front().beta_asset.nominal_amount, "3");
    EXPECT_EQ(Ids(*held), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(held->front(), MakeOrder("a", kOther));

    // Taken after the book has already changed under an earlier holder, so that a second round is
    // covered too, this time with a deletion that empties the book.
    const std::shared_ptr<const Orders> later = client_->SharedOrders();
    client_->OnNewTextMessage(UpdateFrame({ { "deleted_orders", { "a", "c", "d" } } }));
    EXPECT_TRUE(client_->GetOrders().empty());
    EXPECT_EQ(Ids(*later), (std::vector<std::string> { "a", "c", "d" }));
}

TEST_F(OrderServiceClientTest, UpdateStoresOwnNewOrdersOnly)
{
    // Puts the own order into the book without a row, so the row found below can only come from
    // the update that follows.
    Prime({ InitOrdersFrame({ MakeOrder("mine", Me()) }) });

    client_->OnNewTextMessage(
        UpdateFrame({ { "new_orders", { MakeOrder("mine", Me()), MakeOrder("theirs", kOther) } } }));
    // No "created:mine", as the book already knew that id. The row is saved nevertheless, so
    // saving depends on the maker and not on whether the order is new.
    EXPECT_EQ(events_, (std::vector<std::string> { "created:theirs", "list" }));
    EXPECT_EQ(StoredOrderIds(), (std::vector<std::string> { "mine" })) << "own orders are stored even when known";

    events_.clear();
    // A list that is present but empty still sends the list signal. The next step leaves the list
    // out altogether, and then nothing is sent.
    client_->OnNewTextMessage(UpdateFrame({ { "new_orders", json::array() } }));
    EXPECT_EQ(events_, (std::vector<std::string> { "list" }));

    events_.clear();
    client_->OnNewTextMessage(UpdateFrame(json::object()));
    EXPECT_TRUE(events_.empty()) << "an update without lists changes nothing";
}

TEST_F(OrderServiceClientTest, ModifiedOrdersSignalTheChangesOfOwnOrdersAndAccepts)
{
    // One change of order "x": `before` enters through an initial book, which stores nothing, and
    // `after` through an update. `stored` therefore tells whether the modification itself wrote
    // the row.
    struct Case {
        const char* name;
        Order before;
        Order after;
        std::vector<std::string> events;
        bool stored;
    };
    // Two comparisons between the old and the new record are at work. For an own order,
    // is_accepted turning on or off gives accepted or declined. For an own accept, is_swapping
    // turning on or off gives approved or accept-declined. In the last case both flags go off on
    // an order that is own on both sides, so both signals come, the maker's first. A row is
    // written exactly when this installation is the maker, even if nothing changed.
    const std::vector<Case> cases = {
        { "own order accepted", MakeOrder("x", Me()), MakeOrder("x", Me(), true, false, kOther),
            { "accepted:x", "list" }, true },
        { "accept of own order withdrawn", MakeOrder("x", Me(), true, false, kOther), MakeOrder("x", Me()),
            { "declined:x", "list" }, true },
        { "own order unchanged", MakeOrder("x", Me()), MakeOrder("x", Me()), { "list" }, true },
        { "own accept approved", MakeOrder("x", kOther, true, false, Me()),
            MakeOrder("x", kOther, true, true, Me()), { "approved:x", "list" }, false },
        { "own accept declined", MakeOrder("x", kOther, true, true, Me()),
            MakeOrder("x", kOther, true, false, Me()), { "accept-declined:x", "list" }, false },
        { "own accept still swapping", MakeOrder("x", kOther, true, true, Me()),
            MakeOrder("x", kOther, true, true, Me()), { "list" }, false },
        { "others accepting others' order", MakeOrder("x", kOther), MakeOrder("x", kOther, true, true, kThird),
            { "list" }, false },
        // Only an accept the book showed as this installation's is approved: a maker can name
        // anybody as the taker of its order.
        { "open order swapping with this installation as taker", MakeOrder("x", kOther),
            MakeOrder("x", kOther, true, true, Me()), { "list" }, false },
        { "another's accept swapping with this installation as taker", MakeOrder("x", kOther, true, false, kThird),
            MakeOrder("x", kOther, true, true, Me()), { "list" }, false },
        { "declined accept of this installation swapping", MakeOrder("x", kOther, false, false, Me()),
            MakeOrder("x", kOther, true, true, Me()), { "list" }, false },
        { "own order that this installation also accepted", MakeOrder("x", Me()),
            MakeOrder("x", Me(), true, true, Me()), { "accepted:x", "list" }, true },
        { "own swap that this installation also took declined", MakeOrder("x", Me(), true, true, Me()),
            MakeOrder("x", Me(), false, false, Me()), { "declined:x", "accept-declined:x", "list" }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the previous case's order out of the book. Any signals this causes are cleared by
        // Prime below, together with those of the new starting book.
        client_->OnNewTextMessage(UpdateFrame({ { "deleted_orders", { "x" } } }));
        // The test's own connection takes no part in the database lock: the client's delete
        // must be made first.
        client_->WaitForStore();
        // Clears every row, whoever the maker is, so that a row found after the modification was
        // written by it.
        kalvren::test::RunSql(File(), { "DELETE FROM orders;" });
        Prime({ InitOrdersFrame({ c.before }) });

        client_->OnNewTextMessage(UpdateFrame({ { "modified_orders", { c.after } } }));
        EXPECT_EQ(events_, c.events);
        EXPECT_EQ(StoredOrderIds(), c.stored ? std::vector<std::string> { "x" } : std::vector<std::string> {});
        Order inBook;
        // Checked for each case, including those without a signal of their own: the record is
        // replaced whether or not the change concerns this installation.
        ASSERT_TRUE(client_->FindOrder("x", inBook));
        EXPECT_EQ(inBook, c.after) << "the book holds the new record afterwards";
    }
}

// A slot that looks the order up in the book can thus compare the previous record with the new
// one, which the signal carries. Replacing the record before sending the signal would take that
// away.
TEST_F(OrderServiceClientTest, SignalsOfAModifiedOrderComeWhileTheBookStillHoldsThePreviousRecord)
{
    Prime({ InitOrdersFrame({ MakeOrder("x", Me()) }) });
    client_->OnNewTextMessage(UpdateFrame({ { "modified_orders", { MakeOrder("x", Me(), true, false, kOther) } } }));
    ASSERT_EQ(events_.front(), "accepted:x");
    // The order in the signal is accepted, so false here can only be the earlier record. The first
    // entry belongs to the first event, since no deletion or list signal came before it.
    EXPECT_FALSE(bookAccepted_.front());
}

TEST_F(OrderServiceClientTest, ModifiedOrderTheBookDoesNotHoldIsIgnored)
{
    // An own order is used on purpose: if it were known, this change would be signalled and
    // stored. The list signal comes even though nothing in the book changed.
    client_->OnNewTextMessage(UpdateFrame({ { "modified_orders", { MakeOrder("x", Me(), true, false, kOther) } } }));
    EXPECT_EQ(events_, (std::vector<std::string> { "list" }));
    EXPECT_TRUE(client_->GetOrders().empty());
    EXPECT_TRUE(StoredOrderIds().empty());
}

TEST_F(OrderServiceClientTest, UpdateWithAllThreeListsDeletesThenAddsThenModifies)
{
    Prime({ InitOrdersFrame({ MakeOrder("old", kOther), MakeOrder("mine", Me()) }) });
    // The sequence is the client's and not the frame's: nlohmann's json keeps object keys sorted,
    // so the text carries the deleted, modified and new lists in that order, whereas the new
    // orders take effect before the modified ones.
    client_->OnNewTextMessage(UpdateFrame({
        { "modified_orders", { MakeOrder("mine", Me(), true, false, kOther), MakeOrder("fresh", kOther, true) } },
        { "new_orders", { MakeOrder("fresh", kOther) } },
        { "deleted_orders", { "old" } },
    }));
    // Each of the three lists ends with its own list signal. "fresh" gets no accepted signal, as
    // it is another maker's order, although its record does change.
    EXPECT_EQ(events_,
        (std::vector<std::string> { "deleted:old", "list", "created:fresh", "list", "accepted:mine", "list" }));
    EXPECT_EQ(Ids(client_->GetOrders()), (std::vector<std::string> { "mine", "fresh" }));
    Order fresh;
    ASSERT_TRUE(client_->FindOrder("fresh", fresh));
    EXPECT_TRUE(fresh.is_accepted) << "a new order can be modified by the same update";
}

TEST_F(OrderServiceClientTest, QueriesSearchTheBookById)
{
    // The records differ so that each query has something to leave out. "accepted" matches neither
    // pair of flags asked for below, as both must agree, and "taken" has both flags set but
    // another maker.
    Prime({ InitOrdersFrame({
        MakeOrder("placed", Me()),
        MakeOrder("accepted", Me(), true, false, kOther),
        MakeOrder("swapping", Me(), true, true, kOther),
        MakeOrder("taken", kOther, true, true, Me()),
        MakeOrder("foreign", kOther),
    }) });

    EXPECT_EQ(Ids(client_->GetMyOrders(false, false)), (std::vector<std::string> { "placed" }));
    EXPECT_EQ(Ids(client_->GetMyOrders(true, true)), (std::vector<std::string> { "swapping" }));
    EXPECT_TRUE(client_->IsMyOrder("placed"));
    EXPECT_FALSE(client_->IsMyOrder("taken"));
    EXPECT_FALSE(client_->IsMyOrder("missing"));
    EXPECT_TRUE(client_->IAmAcceptor("taken"));
    EXPECT_FALSE(client_->IAmAcceptor("placed"));
    EXPECT_FALSE(client_->IAmAcceptor("missing"));

    // Filled with a recognisable order first, so that a failed search that resets or overwrites
    // the output would show.
    Order found = MakeOrder("untouched", kThird);
    EXPECT_FALSE(client_->FindOrder("missing", found));
    EXPECT_EQ(found, MakeOrder("untouched", kThird));
    EXPECT_TRUE(client_->FindOrder("foreign", found));
    EXPECT_EQ(found, MakeOrder("foreign", kOther));
}

TEST_F(OrderServiceClientTest, RelayedPeerMessagesReachTheSignalsObjectFromTheirSender)
{
    // The spy is on the object returned by Signals(), not on the client itself, because that is
    // where relayed messages are sent out.
    QSignalSpy messages(client_->Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewPointToPointMessage);
    GenericP2pMessage sent;
    sent.set_message_id("m-1");
    sent.set_message_type(kalvren::peertopeer::protocol::swap_start);
    sent.mutable_swap_start()->set_order_id("x");
    sent.mutable_swap_start()->set_maker_id(kOther);
    sent.mutable_swap_start()->set_taker_id(Me());

    // The destination is the service's business: a message for another client is still handed on.
    for (const std::string& destination : { Me(), kThird }) {
        const transient_payload::TransientPayload payload(kOther, destination, sent.SerializeAsString());
        client_->OnNewTextMessage(WriteNotification(method::kTransient, payload));
    }
    ASSERT_EQ(messages.count(), 2);
    for (const QList<QVariant>& arguments : messages) {
        EXPECT_EQ(arguments.at(0).toString().toStdString(), kOther);
        // Compared by their serialized bytes, since generated protobuf classes have no equality
        // operator. The first argument, checked above, is the sender named in the payload.
        EXPECT_EQ(arguments.at(1).value<GenericP2pMessage>().SerializeAsString(), sent.SerializeAsString());
    }
}

TEST_F(OrderServiceClientTest, ClientDataRequestsReachTheSignalsObject)
{
    QSignalSpy requests(client_->Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewClientDataMessage);
    ClientData data;
    // Set to true because a message that was never filled in would normally read as false and
    // could pass unnoticed.
    data.set_is_testnet(true);
    const client_data_payload::ClientDataPayload payload("server", data.SerializeAsString());
    // Sent as a request, unlike the relayed messages above, which are notifications.
    client_->OnNewTextMessage(WriteRequest(method::kClientData, payload));
    ASSERT_EQ(requests.count(), 1);
    EXPECT_TRUE(requests.at(0).at(0).value<ClientData>().is_testnet());
}

TEST_F(OrderServiceClientTest, BadFramesFromTheServiceChangeNothing)
{
    // The order "kept" is what the bad frames below could damage. The two spies are made after it
    // and count over all of the frames together.
    Prime({ InitOrdersFrame({ MakeOrder("kept", kOther) }) });
    QSignalSpy messages(client_->Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewPointToPointMessage);
    QSignalSpy clientData(client_->Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewClientDataMessage);
    json corruptTransient = { { "client_id", kOther }, { "destination_client_id", Me() }, { "data", "AAAAB3g=" } };
    json notProtobuf = corruptTransient;
    // Packed properly, so this one gets through unpacking and fails only when the content is
    // parsed as a peer message. The entry it is copied from already fails at unpacking.
    notProtobuf["data"] = PackData("\xff\xff\xff");
    const json badOrder = { { "id", "bad" }, { "maker", 7 } };

    // The frames break at different depths: the text, the outer JSON, the method, the parameters,
    // and the packed content. The one whose new orders are no list also carries a valid deletion
    // of "kept". Deletions come first in an update, so the order's survival shows that the whole
    // frame is read before any part of it takes effect.
    const std::vector<std::pair<const char*, QString>> frames = {
        { "not JSON", "{\"jsonrpc\": \"2.0\", \"method\": " },
        { "a JSON array", "[1, 2]" },
        { "JSON null", "null" },
        { "an unknown method", WriteNotification("no_such_method", { { "client_id", kOther } }) },
        { "params as an array", WriteNotification(method::kInitOrders, json::array({ MakeOrder("a", kOther) })) },
        { "a deleted id that is no text", UpdateFrame({ { "deleted_orders", { 1, 2 } } }) },
        { "new orders that are no list", UpdateFrame({ { "new_orders", "kept" }, { "deleted_orders", { "kept" } } }) },
        { "an order of the wrong shape", UpdateFrame({ { "new_orders", { badOrder } } }) },
        { "a client id that is no text",
            WriteNotification(method::kInitOrders, { { "client_id", 1 }, { "orders", json::array() } }) },
        { "packed data that does not unpack", WriteNotification(method::kTransient, corruptTransient) },
        { "a peer message that does not parse", WriteNotification(method::kTransient, notProtobuf) },
        { "client data that does not unpack",
            WriteRequest(method::kClientData, { { "client_id", "server" }, { "data", "%%%" } }) },
        { "a response", R"({"jsonrpc": "2.0", "id": "{67c8770b-44f1-410a-ab9a-f9b5446f13ee}", "result": true})" },
    };
    for (const auto& [name, frame] : frames) {
        SCOPED_TRACE(name);
        client_->OnNewTextMessage(frame);
        EXPECT_TRUE(events_.empty());
        EXPECT_EQ(Ids(client_->GetOrders()), (std::vector<std::string> { "kept" }));
    }
    // The content would be accepted as a text frame, so the only reason for dropping it is that it
    // arrived as binary.
    client_->OnNewBinaryMessage(InitOrdersFrame({ MakeOrder("binary", kOther) }).toUtf8());
    EXPECT_TRUE(events_.empty()) << "binary frames are not read";
    EXPECT_EQ(messages.count(), 0);
    EXPECT_EQ(clientData.count(), 0);
}

TEST_F(OrderServiceClientTest, UnknownMethodsFromTheServiceAreDroppedWithAWarning)
{
    QTemporaryDir logs;
    // The level must let warnings through, since the dropped methods leave no other trace than the
    // log.
    kalvren::log::InitLoggers(kalvren::log::warning, logs.path().toStdString());
    client_->OnNewTextMessage(WriteNotification("no_such_notification", { { "client_id", kOther } }));
    client_->OnNewTextMessage(WriteRequest("no_such_request", { { "client_id", kOther } }));
    // Logging is set to none again before the file is read, and before `logs` deletes its
    // directory at the end of the test.
    kalvren::log::InitLoggers(kalvren::log::none, logs.path().toStdString());
    QFile log(logs.filePath("orderserviceclient.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // The wording tells a notification from a request, and a count of exactly one shows that
    // neither frame was reported twice.
    EXPECT_EQ(text.count("Dropped unknown notification no_such_notification"), 1) << text.toStdString();
    EXPECT_EQ(text.count("Dropped unknown request no_such_request"), 1) << text.toStdString();
    EXPECT_TRUE(events_.empty());
}

// The service asks for stored orders after a reconnection; the answer is sent from the GUI thread.
// A book whose frame is long enough to be read on the client's reader thread.
Orders LongBook(const std::string& prefix, int count)
{
    // Ids run from the prefix with 0 to the prefix with count - 1, so "a" and 1000 give a0 to
    // a999. A count of zero gives an empty list. All orders are kOther's, so they cause no store
    // writes.
    Orders orders;
    for (int n = 0; n < count; ++n)
        orders.push_back(MakeOrder(prefix + std::to_string(n), kOther));
    return orders;
}

QString TransientFrame(const std::string& messageId)
{
    GenericP2pMessage message;
    message.set_message_id(messageId);
    message.set_message_type(kalvren::peertopeer::protocol::order_confirm);
    // Called only for its effect: asking for the mutable field marks it as present, though it
    // stays empty. The message id is what the tests tell these messages apart by.
    message.mutable_order_confirm();
    return WriteNotification(
        method::kTransient, transient_payload::TransientPayload(kOther, Me(), message.SerializeAsString()));
}

// Long frames are read on another thread while shorter ones keep arriving: every frame still
// takes effect, and signals, in the order it arrived, and the short ones wait for the long ones
// before them instead of overtaking them.
TEST_F(OrderServiceClientTest, FramesTakeEffectInArrivalOrderWhileLongOnesAreReadAside)
{
    // Peer messages go into the same list as the order signals, which makes the sequence between
    // the two kinds visible. Separate spies could not show it.
    QObject::connect(client_->Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewPointToPointMessage,
        [this](const QString&, const GenericP2pMessage& message) { events_.push_back("message:" + message.message_id()); });
    const QString firstBook = InitOrdersFrame(LongBook("a", 1000));
    const QString secondBatch = UpdateFrame({ { "new_orders", LongBook("c", 1000) } });
    // A precondition of the test: a book that was not long would be read at once, and nothing
    // would have to wait behind it.
    ASSERT_GT(firstBook.size(), 64 * 1024);
    ASSERT_GT(secondBatch.size(), 64 * 1024);

    // Each later frame depends on an earlier one or has a fixed place among them. a0 can be
    // deleted only once the first book is in, and c5 only after the second batch. The text that is
    // no JSON stands in the queue to show that a bad frame does not hold up those behind it.
    for (const QString& frame : { firstBook, UpdateFrame({ { "deleted_orders", { "a0" } } }),
             UpdateFrame({ { "new_orders", { MakeOrder("b", kOther) } } }), TransientFrame("m-1"), secondBatch,
             QStringLiteral("not json"), UpdateFrame({ { "deleted_orders", { "c5" } } }), TransientFrame("m-2") })
        client_->OnNewTextMessage(frame);
    // The test has not spun the event loop yet, so nothing read on the other thread can have taken
    // effect.
    EXPECT_TRUE(events_.empty()) << "the frames behind a long one wait for it";
    // "m-2" comes from the last frame handed over, so once it is recorded all the others have had
    // their turn. The time is only an upper limit.
    ASSERT_TRUE(kalvren::test::SpinUntil([this] { return !events_.empty() && events_.back() == "message:m-2"; }, 30s));

    // Written out in full, because a check of the final book alone would miss signals that
    // overtook each other.
    std::vector<std::string> expected;
    for (int n = 0; n < 1000; ++n)
        expected.push_back("created:a" + std::to_string(n));
    expected.insert(expected.end(), { "list", "deleted:a0", "list", "created:b", "list", "message:m-1" });
    for (int n = 0; n < 1000; ++n)
        expected.push_back("created:c" + std::to_string(n));
    expected.insert(expected.end(), { "list", "deleted:c5", "list", "message:m-2" });
    EXPECT_EQ(events_, expected);
    const std::vector<std::string> book = Ids(client_->GetOrders());
    // 1000 orders less a0, plus b, plus 1000 less c5, makes 1999. a1 to a999 fill positions 0 to
    // 998, so b stands at 999 and the second batch follows it.
    ASSERT_EQ(book.size(), 1999u);
    EXPECT_EQ(book.front(), "a1");
    EXPECT_EQ(book.at(999), "b");
    EXPECT_EQ(book.back(), "c999");

    // With nothing queued any more, a short frame takes effect at once again.
    events_.clear();
    // Checked without spinning: the client must go back to handling short frames directly and not
    // keep sending everything through the queue.
    client_->OnNewTextMessage(UpdateFrame({ { "deleted_orders", { "b" } } }));
    EXPECT_EQ(events_, (std::vector<std::string> { "deleted:b", "list" }));
}

// The client is destroyed while its reader still reads a long book and a message waits behind
// it: neither reaches anybody, and the next client reads the same book.
TEST_F(OrderServiceClientTest, DestroyingTheClientWhileItReadsDropsTheFramesInFlight)
{
    QSignalSpy messages(client_->Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewPointToPointMessage);
    // Five times as long as the books of the previous test, so that the reader is still busy with
    // it when the client is destroyed.
    const QString book = InitOrdersFrame(LongBook("a", 5000));
    client_->OnNewTextMessage(book);
    client_->OnNewTextMessage(TransientFrame("m-1"));
    client_.reset();

    // This client has none of the fixture's recorders connected, so any entry in events_ after
    // this point could only come from the destroyed one.
    OrderServiceClient next(&configurator_, &signalsParent_);
    next.OnNewTextMessage(book);
    EXPECT_TRUE(kalvren::test::SpinUntil([&next] { return next.GetOrders().size() == 5000; }, 30s));
    // Gives anything left over from the first client time to be delivered before the lists are
    // found empty.
    kalvren::test::Spin(100ms);
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(messages.count(), 0);
}

class OrderRequestTest : public OrderServiceClientTest {
protected:
    // Builds the service's request for stored orders. The action is a plain number, cast to the
    // enum, so that tests can also send values other than the ones they expect to be named.
    static QString OrderRequestFrame(int action)
    {
        kalvren::peertopeer::protocol::OrderRequest request;
        request.set_action(static_cast<kalvren::peertopeer::protocol::OrderRequestAction>(action));
        const order_request::OrderRequestPayload payload("server", request.SerializeAsString());
        return WriteRequest(method::kOrderRequest, payload);
    }

    // Starts from a complete sample swap and replaces only what the loading of swaps selects by.
    static Swap MakeSwap(const std::string& id, const std::string& maker, Swap::State state, bool swapping = true)
    {
        Swap swap = kalvren::test::GoldenSwap();
        swap.id = id;
        swap.maker.id = maker;
        swap.taker.emplace();
        // The taker is the opposite side: with Me() as maker it is kOther, and with any other
        // maker it is this installation, so this installation always takes part.
        swap.taker->id = maker == Me() ? kOther : Me();
        swap.is_accepted = true;
        swap.is_swapping = swapping;
        swap.state = state;
        return swap;
    }
};

TEST_F(OrderRequestTest, PlacedOrdersAreTheOwnStoredOrdersNeitherAcceptedNorSwapping)
{
    // The rows are written straight to the database and the book stays empty, so what is loaded
    // must come from the store. "accepted", "swapping" and "foreign" each miss a condition for a
    // placed order.
    for (const Order& order : { MakeOrder("placed-1", Me()), MakeOrder("accepted", Me(), true, false, kOther),
             MakeOrder("swapping", Me(), true, true, kOther), MakeOrder("foreign", kOther),
             MakeOrder("placed-2", Me()) })
        ASSERT_TRUE(db_.AddUpdateOrder(order));
    QSignalSpy placed(client_.get(), &OrderServiceClient::PlacedOrdersLoaded);
    QSignalSpy swaps(client_.get(), &OrderServiceClient::SwapOrdersLoaded);

    client_->OnNewTextMessage(OrderRequestFrame(0));
    // The load runs on the store's thread, so its signal has to be waited for. OnNewTextMessage
    // may return before it.
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return placed.count() == 1; }, 5s));
    EXPECT_EQ(Ids(placed.at(0).at(0).value<Orders>()), (std::vector<std::string> { "placed-1", "placed-2" }));
    EXPECT_EQ(swaps.count(), 0);
}

TEST_F(OrderRequestTest, SwapOrdersAreTheUnfinishedSwapsThisInstallationMakes)
{
    // Only "running" meets every condition. The others fail by a finished state, an error state,
    // another maker, or a cleared swapping flag.
    for (const Swap& swap : { MakeSwap("running", Me(), Swap::State::ReadyForFund),
             MakeSwap("finished", Me(), Swap::State::Finished), MakeSwap("failed", Me(), Swap::State::Error),
             MakeSwap("taken", kOther, Swap::State::ReadyForFund),
             MakeSwap("not-swapping", Me(), Swap::State::Starting, false) })
        ASSERT_TRUE(db_.AddUpdateSwap(swap));

    // Every action but the one for placed orders asks for swap orders.
    for (const int action : { 1, 7 }) {
        SCOPED_TRACE(action);
        // Made anew in each round, so that its count starts at zero for every action.
        QSignalSpy swaps(client_.get(), &OrderServiceClient::SwapOrdersLoaded);
        client_->OnNewTextMessage(OrderRequestFrame(action));
        ASSERT_TRUE(kalvren::test::SpinUntil([&] { return swaps.count() == 1; }, 5s));
        const Orders loaded = swaps.at(0).at(0).value<Orders>();
        EXPECT_EQ(Ids(loaded), (std::vector<std::string> { "running" }));
        // The signal carries orders and not swaps, so only the order part of the expected swap is
        // compared.
        EXPECT_EQ(loaded.at(0), static_cast<const Order&>(MakeSwap("running", Me(), Swap::State::ReadyForFund)));
    }
}

// An empty result is not announced at all, so a listener cannot take the signal's absence for a
// load still under way.
TEST_F(OrderRequestTest, NothingIsLoadedWhenNoStoredOrderMatches)
{
    ASSERT_TRUE(db_.AddUpdateOrder(MakeOrder("foreign", kOther)));
    QSignalSpy placed(client_.get(), &OrderServiceClient::PlacedOrdersLoaded);
    QSignalSpy swaps(client_.get(), &OrderServiceClient::SwapOrdersLoaded);
    client_->OnNewTextMessage(OrderRequestFrame(0));
    client_->OnNewTextMessage(OrderRequestFrame(1));
    // The loads run on the store's thread and would signal from there.
    client_->WaitForStore();
    EXPECT_EQ(placed.count(), 0);
    EXPECT_EQ(swaps.count(), 0);
}

// The owner may give no store: the book still works, nothing is kept, and the service's
// requests for stored orders are answered with nothing, whatever the database holds.
TEST_F(OrderRequestTest, WithoutAStoreNothingIsKeptAndNothingIsLoaded)
{
    // One row for each kind of request, both of which would be loaded if a store were set. Without
    // them the silence below would prove nothing.
    ASSERT_TRUE(db_.AddUpdateOrder(MakeOrder("placed", Me())));
    ASSERT_TRUE(db_.AddUpdateSwap(MakeSwap("running", Me(), Swap::State::ReadyForFund)));
    // Replaces the store that SetUp gave the client.
    client_->SetOrderStore(nullptr);
    QSignalSpy placed(client_.get(), &OrderServiceClient::PlacedOrdersLoaded);
    QSignalSpy swaps(client_.get(), &OrderServiceClient::SwapOrdersLoaded);

    client_->OnNewTextMessage(UpdateFrame({ { "new_orders", { MakeOrder("mine", Me()) } } }));
    client_->OnNewTextMessage(UpdateFrame({ { "deleted_orders", { "placed" } } }));
    client_->OnNewTextMessage(OrderRequestFrame(0));
    client_->OnNewTextMessage(OrderRequestFrame(1));
    client_->WaitForStore();

    EXPECT_EQ(Ids(client_->GetOrders()), (std::vector<std::string> { "mine" }));
    // Read by SQL and not through the client. "mine" is in the book but has no row, and the row
    // that was there before is untouched.
    EXPECT_EQ(StoredOrderIds(), (std::vector<std::string> { "placed" }));
    EXPECT_EQ(placed.count(), 0);
    EXPECT_EQ(swaps.count(), 0);
}

// A store on a slow disk: each write waits until the test lets the store go, and every call is
// recorded in the order it reached the store.
class HeldOrderStore final : public OrderStore {
public:
    // Both kinds of writes go through Hold and wait, while the loads go through Record and do not.
    // A load that was run beside the writes, and not after them, would therefore be recorded ahead
    // of them.
    bool SaveOrder(const Order& order) const override { return Hold("save:" + order.id); }
    bool DeleteOrder(const order::OrderId& orderId, const std::string&) const override
    {
        return Hold("delete:" + orderId);
    }
    // The comma operator records the call first and then returns an empty list. That is a load
    // that succeeded and found nothing, as opposed to an empty optional.
    std::optional<Orders> LoadOrders(const std::string&) const override { return Record("load"), Orders {}; }
    std::optional<Orders> LoadSwappingOrders(const std::string&) const override
    {
        return Record("load-swapping"), Orders {};
    }

    // Opens the store for good: the flag is never cleared, so later writes pass without waiting.
    // It is set under the mutex, since otherwise a writer that has just tested it and is about to
    // sleep could miss the notification.
    void Release()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    // Returns a copy made under the lock, because the store's thread may be adding a call at the
    // same moment.
    std::vector<std::string> Calls() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    // The call is recorded only after the wait, so a held write does not show in Calls(). Waiting
    // gives up the mutex, which lets Release and Calls take it meanwhile. The condition covers
    // both spurious wake-ups and a release that came first.
    bool Hold(const std::string& call) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_released; });
        m_calls.push_back(call);
        return true;
    }
    void Record(const std::string& call) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }

    // Mutable, because the store interface's methods are const and yet have to lock, wait and
    // record here.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_released = false;
    mutable std::vector<std::string> m_calls;
};

// The GUI thread never waits on the disk: frames take effect while the store still holds the
// first write, and the store then gets the writes in the order they were asked, the load the
// service asked for after them.
TEST_F(OrderRequestTest, AHeldStoreHoldsNoFrameAndGetsTheWritesInOrderAndTheLoadLast)
{
    // The test keeps its own share of the store, so that it can release it and read its calls
    // while the client is using it.
    const auto store = std::make_shared<HeldOrderStore>();
    client_->SetOrderStore(store);

    client_->OnNewTextMessage(UpdateFrame({ { "new_orders", { MakeOrder("one", Me()), MakeOrder("two", Me()) } } }));
    client_->OnNewTextMessage(UpdateFrame({ { "deleted_orders", { "one" } } }));
    client_->OnNewTextMessage(OrderRequestFrame(0));
    // All three frames have been handled although the first write, for "one", has not finished:
    // the book and the signals do not depend on the store.
    EXPECT_EQ(Ids(client_->GetOrders()), (std::vector<std::string> { "two" }));
    EXPECT_EQ(events_, (std::vector<std::string> { "created:one", "created:two", "list", "deleted:one", "list" }));
    EXPECT_TRUE(store->Calls().empty()) << "the store's first write is still held";

    // Must come before WaitForStore, which would otherwise wait for a write that nothing lets go.
    store->Release();
    client_->WaitForStore();
    // "one" is saved and then deleted, although it had left the book before its first write was
    // made: writes are neither merged nor dropped.
    EXPECT_EQ(store->Calls(), (std::vector<std::string> { "save:one", "save:two", "delete:one", "load" }));
}

// Connection attempts need no server: an address without one, or none at all.
class OrderServiceClientConnectionTest : public ::testing::Test {
protected:
    // Builds a configuration for one address. Without an address the testnet section is there but
    // has no servers entry. With one, the nested objects are created by the chained indexing.
    static FixedConfigurator WithOrderServer(const std::optional<std::string>& address)
    {
        json testnet = json::object();
        if (address)
            testnet["servers"]["order-server"]["address"] = *address;
        return FixedConfigurator(
            kalvren::config::Config(json { { "common", { { "net-type", "testnet" } } }, { "testnet", testnet } }));
    }

    QObject signalsParent_;
};

// No address, or the built-in file's stand-in in a domain reserved for examples: no server to try.
TEST_F(OrderServiceClientConnectionTest, WithoutAnAddressTheServiceRunsDisconnectedAndNeverRetries)
{
    for (const std::optional<std::string>& address :
        { std::optional<std::string>(), std::optional<std::string>("wss://orders-testnet.kalvren.example:1500") }) {
        SCOPED_TRACE(address.value_or("no address"));
        FixedConfigurator configurator = WithOrderServer(address);
        OrderServiceClient client(&configurator, &signalsParent_);
        int notifications = 0;
        // Counts notifications of every type, so a warning about a retry would be noticed as much
        // as an error.
        QObject::connect(&client, &OrderServiceClient::ConnectionNotification, [&] { ++notifications; });
        client.Start();
        // Running describes the service and not its connection, so having nowhere to connect to
        // does not keep it from starting.
        EXPECT_EQ(client.GetServiceState(), ServiceState::Running);
        // Longer than the one second between attempts, so a retry would have fallen within the
        // wait.
        kalvren::test::Spin(1500ms);
        EXPECT_EQ(client.GetConnectionState(), ConnectionState::Disconnected);
        EXPECT_EQ(notifications, 0);
        // Stopped while the counter its slot refers to still exists: it is declared after the
        // client and so destroyed before it.
        client.Stop();
        EXPECT_EQ(client.GetServiceState(), ServiceState::Stopped);
    }
}

TEST_F(OrderServiceClientConnectionTest, ARefusedConnectionIsRetriedEverySecondUntilStopped)
{
    // Nothing listens on a free loopback port, so the attempt is refused at once and does not have
    // to run into a timeout.
    FixedConfigurator configurator
        = WithOrderServer("wss://127.0.0.1:" + std::to_string(kalvren::test::FreeLoopbackPort()));
    OrderServiceClient client(&configurator, &signalsParent_);
    QStringList errors;
    int reconnects = 0;
    QObject::connect(&client, &OrderServiceClient::ConnectionNotification,
        [&](NotificationType type, const QString& text) {
            if (type == NotificationType::Error)
                errors.append(text);
            // Other warnings may come as well, so attempts are recognised by the end of the text.
            if (type == NotificationType::Warning && text.endsWith("reconnect"))
                ++reconnects;
        });
    client.Start();
    // Two are needed, as one would show a single retry but not that they go on. Five seconds leave
    // room for both at one a second.
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return reconnects >= 2; }, 5s));
    EXPECT_EQ(errors.first(), "OrderServiceClient service: socket error - ConnectionRefusedError");
    EXPECT_EQ(client.GetConnectionState(), ConnectionState::Disconnected);

    client.Stop();
    // The count is taken after Stop, so an attempt announced before it does not matter. The wait
    // that follows is again longer than the interval between attempts.
    const int stoppedAt = reconnects;
    kalvren::test::Spin(1500ms);
    EXPECT_EQ(reconnects, stoppedAt) << "a stopped client does not reconnect";
}

// Deployed servers use self-signed certificates made out to another name: that one complaint
// pair is let pass, and a certificate that only lacks a trusted issuer is refused.
TEST_F(OrderServiceClientConnectionTest, OnlyASelfSignedCertificateOfAnotherNameIsAccepted)
{
    struct Case {
        const char* commonName;
        bool connects;
    };
    for (const Case& c : { Case { "orders-test", true }, Case { "127.0.0.1", false } }) {
        SCOPED_TRACE(c.commonName);
        const kalvren::test::TestCertificate certificate(QString::fromLatin1(c.commonName));
        kalvren::config::NetworkServerConfig network;
        network.listen_address = QHostAddress::LocalHost;
        // Port 0 lets the system choose a free one. The address for the client is therefore built
        // only after the server exists, from ListenPort().
        network.listen_port = 0;
        std::unique_ptr<OrderServiceServer> server;
        {
            // The server is constructed with the certificate's directory as the working directory.
            // The block ends that as soon as the server is built, so the client does not run under
            // it.
            const kalvren::test::WorkingDirectory directory(QFileInfo(certificate.CertificatePath()).absolutePath());
            server = std::make_unique<OrderServiceServer>(true, network);
        }
        ASSERT_NE(server->ListenPort(), 0);

        FixedConfigurator configurator = WithOrderServer("wss://127.0.0.1:" + std::to_string(server->ListenPort()));
        OrderServiceClient client(&configurator, &signalsParent_);
        int connections = 0;
        int errors = 0;
        QObject::connect(&client, &OrderServiceClient::Connected, [&] { ++connections; });
        QObject::connect(&client, &OrderServiceClient::ConnectionNotification,
            [&](NotificationType type, const QString&) { errors += type == NotificationType::Error ? 1 : 0; });
        client.Start();
        if (c.connects) {
            EXPECT_TRUE(kalvren::test::SpinUntil([&] { return connections == 1; }, 10s));
        } else {
            // Refused again on the retry a second later.
            EXPECT_TRUE(kalvren::test::SpinUntil([&] { return errors >= 2; }, 10s));
            EXPECT_EQ(connections, 0);
        }
        // Stops the client before the next round, and while the counters its slots refer to are
        // still alive.
        client.Stop();
    }
}

} // namespace order_service_client_test
