/*
 * Stores orders, accepted orders and swaps as JSON rows and reads them back by id or as lists,
 * with or without an owner. The reads answer twice: the returned bool says whether the read
 * worked, and the optional says whether there was anything to give. Tests that need rows the
 * wallet would not write insert them with Sql, past the code under test. The last test needs no
 * database and works on a list of peer messages in memory.
 */
#include "DatabaseFixture.h"

#include "common/Log.h"
#include "core/swaps/SwapSamples.h"
#include "support/TestFiles.h"

#include <QDir>

namespace orders_and_swaps_test {

using kalvren::orderservice::order::Order;
using kalvren::orderservice::order::Orders;
using kalvren::peertopeer::Swap;
using kalvren::test::kMakerId;
using kalvren::test::kTakerId;
namespace protocol = kalvren::peertopeer::protocol;

// Neither the sample maker nor the sample taker, so a record can belong to somebody other than the
// owner being asked for.
const std::string kStranger = "{99999999-9999-4999-8999-999999999999}";

// Builds an order with just the fields these tests look at. Without a taker the optional stays
// empty, as for an order nobody has taken.
Order MakeOrder(const std::string& id, const std::string& maker, const std::optional<std::string>& taker = std::nullopt)
{
    Order order;
    order.id = id;
    order.alpha_asset.name = "BTC";
    order.alpha_asset.nominal_amount = "0.01";
    order.beta_asset.name = "ETH";
    order.beta_asset.nominal_amount = "0.5";
    order.maker.id = maker;
    if (taker) {
        order.taker.emplace();
        order.taker->id = *taker;
    }
    return order;
}

// Starts from the complete sample swap, so the remaining fields are filled, and replaces what
// identifies it and its parties.
Swap MakeSwap(const std::string& id, const std::string& maker, const std::optional<std::string>& taker)
{
    Swap swap = kalvren::test::GoldenSwap();
    swap.id = id;
    swap.maker.id = maker;
    // The sample's own taker must go first; otherwise a swap asked for without one would still
    // match that taker in the owner filter.
    swap.taker.reset();
    if (taker) {
        swap.taker.emplace();
        swap.taker->id = *taker;
    }
    return swap;
}

// Gives the ids in the order they were read, so a comparison checks the order too. A missing list
// and an empty one both come out empty, and a test that must tell them apart has to check the
// optional itself.
std::vector<std::string> IdsOf(const std::optional<std::vector<Swap>>& swaps)
{
    std::vector<std::string> ids;
    if (swaps) {
        for (const Swap& swap : *swaps)
            ids.push_back(swap.id);
    }
    return ids;
}

// The same for orders; the type of the list chooses between the two.
std::vector<std::string> IdsOf(const std::optional<Orders>& orders)
{
    std::vector<std::string> ids;
    if (orders) {
        for (const Order& order : *orders)
            ids.push_back(order.id);
    }
    return ids;
}

class OrdersAndSwapsTest : public kalvren::test::DatabaseFixture {};

TEST_F(OrdersAndSwapsTest, OrderIsAddedThenReplacedInItsOneRow)
{
    Order order = MakeOrder("order-1", kMakerId);
    ASSERT_TRUE(db_.AddUpdateOrder(order));
    // The second version differs in a flag and in a whole nested part, so the comparison below
    // shows that the old JSON was replaced and not merely kept.
    order.is_accepted = true;
    order.taker.emplace();
    order.taker->id = kTakerId;
    ASSERT_TRUE(db_.AddUpdateOrder(order));
    EXPECT_EQ(Count("orders"), 1);

    std::optional<Order> stored;
    ASSERT_TRUE(db_.GetOrder("order-1", stored));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, order);

    // An unknown id is a successful read with nothing in it. The call returns false for a row it
    // cannot read, as a later test shows.
    std::optional<Order> missing;
    ASSERT_TRUE(db_.GetOrder("order-2", missing));
    EXPECT_FALSE(missing);
}

// The terms a taker accepted, kept apart from the own orders until the swap holds them.
TEST_F(OrdersAndSwapsTest, AcceptedOrdersAreKeptApartUntilForgotten)
{
    // The maker is somebody else, as when the wallet's user takes an offer.
    const Order accepted = MakeOrder("order-1", kStranger);
    ASSERT_TRUE(db_.AddUpdateAcceptedOrder(accepted));
    // Accepting again replaces the row, which the count of one confirms.
    ASSERT_TRUE(db_.AddUpdateAcceptedOrder(accepted));
    EXPECT_EQ(Count("accepted_orders"), 1);
    EXPECT_EQ(Count("orders"), 0) << "never one of the own orders";

    std::optional<Order> stored;
    ASSERT_TRUE(db_.GetAcceptedOrder("order-1", stored));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, accepted);

    ASSERT_TRUE(db_.DeleteAcceptedOrder("order-1"));
    EXPECT_TRUE(db_.DeleteAcceptedOrder("order-1")) << "a missing one is no error";
    std::optional<Order> gone;
    ASSERT_TRUE(db_.GetAcceptedOrder("order-1", gone));
    EXPECT_FALSE(gone);
}

// A new wallet's tables are empty: its readers must be able to tell that from a failed read.
TEST_F(OrdersAndSwapsTest, ListReadsOfEmptyTablesSucceedWithEmptyLists)
{
    // The optional starts without a value, so the empty list found afterwards can only have been
    // put there by the read.
    std::optional<Orders> orders;
    ASSERT_TRUE(db_.GetAllOrders(orders));
    ASSERT_TRUE(orders);
    EXPECT_TRUE(orders->empty());
    std::optional<std::vector<Swap>> swaps;
    ASSERT_TRUE(db_.GetAllSwaps(swaps, kMakerId));
    ASSERT_TRUE(swaps);
    EXPECT_TRUE(swaps->empty());
    std::optional<kalvren::core::AddressHistory> history;
    ASSERT_TRUE(db_.GetAllTransactionHistory(history));
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->empty());
}

// Every installation sees only what it made or took.
TEST_F(OrdersAndSwapsTest, OwnerFilterKeepsTheMakersAndTheTakersRecords)
{
    // Three records in each table, seen from the sample maker: one it made, one it took from a
    // stranger, and one between two others.
    ASSERT_TRUE(db_.AddUpdateOrder(MakeOrder("made", kMakerId)));
    ASSERT_TRUE(db_.AddUpdateOrder(MakeOrder("taken", kStranger, kMakerId)));
    ASSERT_TRUE(db_.AddUpdateOrder(MakeOrder("others", kStranger, kTakerId)));
    ASSERT_TRUE(db_.AddUpdateSwap(MakeSwap("made", kMakerId, std::nullopt)));
    ASSERT_TRUE(db_.AddUpdateSwap(MakeSwap("taken", kStranger, kMakerId)));
    ASSERT_TRUE(db_.AddUpdateSwap(MakeSwap("others", kStranger, kTakerId)));

    // The ids stand in the order of insertion. An owner matches as maker or as taker: the stranger
    // made two of the records and gets both, and the last id took part in none and gets an empty
    // list.
    const struct {
        std::optional<std::string> owner;
        std::vector<std::string> ids;
    } cases[] = {
        { std::nullopt, { "made", "taken", "others" } },
        { kMakerId, { "made", "taken" } },
        { kTakerId, { "others" } },
        { kStranger, { "taken", "others" } },
        { std::string("{00000000-0000-4000-8000-000000000000}"), {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner.value_or("no filter"));
        std::optional<Orders> orders;
        ASSERT_TRUE(db_.GetAllOrders(orders, c.owner));
        EXPECT_EQ(IdsOf(orders), c.ids);
        EXPECT_TRUE(orders.has_value()) << "a list, empty when nothing passed";
        std::optional<std::vector<Swap>> swaps;
        ASSERT_TRUE(db_.GetAllSwaps(swaps, c.owner));
        EXPECT_EQ(IdsOf(swaps), c.ids);
        EXPECT_TRUE(swaps.has_value());
    }

    std::optional<Swap> swap;
    // To the wrong owner the swap looks like a missing one: the read succeeds and the optional
    // stays empty. The same id with its taker as owner finds it.
    ASSERT_TRUE(db_.GetSwap("others", swap, kMakerId));
    EXPECT_FALSE(swap);
    ASSERT_TRUE(db_.GetSwap("others", swap, kTakerId));
    EXPECT_TRUE(swap);
}

TEST_F(OrdersAndSwapsTest, DeletingWithAFilterSparesOtherPartiesOrders)
{
    ASSERT_TRUE(db_.AddUpdateOrder(MakeOrder("mine", kMakerId)));
    ASSERT_TRUE(db_.AddUpdateOrder(MakeOrder("theirs", kStranger)));

    // A refused delete and a delete of nothing both count as success, so the return value does not
    // tell whether a row went. The count of two does.
    EXPECT_TRUE(db_.DeleteOrder("theirs", kMakerId));
    EXPECT_TRUE(db_.DeleteOrder("missing", kMakerId));
    EXPECT_TRUE(db_.DeleteOrder("missing"));
    EXPECT_EQ(Count("orders"), 2);

    EXPECT_TRUE(db_.DeleteOrder("mine", kMakerId));
    // Without an owner the filter is off, and the order the maker could not delete above is
    // removed.
    EXPECT_TRUE(db_.DeleteOrder("theirs"));
    EXPECT_EQ(Count("orders"), 0);
}

TEST_F(OrdersAndSwapsTest, SwapRoundTripsWholeAndItsStateColumnFollows)
{
    Swap swap = kalvren::test::GoldenSwap();
    ASSERT_TRUE(db_.AddUpdateSwap(swap));
    // The state is held twice, inside the JSON and in a column of its own, so both have to change
    // with the same write. The added log line shows that nested lists are replaced too.
    swap.state = Swap::State::RedeemSucceed;
    swap.logs.emplace_back(kalvren::peertopeer::SwapLog::Progress, QStringLiteral("Redeemed"),
        kalvren::peertopeer::SwapLog::MetaData {}, QDateTime::fromMSecsSinceEpoch(1700005000000));
    ASSERT_TRUE(db_.AddUpdateSwap(swap));

    // RedeemSucceed is stored as 13. Rows already on disk hold such numbers, so renumbering the
    // states would change what they mean.
    EXPECT_EQ(Sql("SELECT order_id, state FROM swaps;"), (std::vector<QVariantList> { { "order-42", 13 } }));
    std::optional<Swap> stored;
    ASSERT_TRUE(db_.GetSwap("order-42", stored));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, swap);
}

// Peer texts may carry any bytes; the write must neither throw nor lose the record.
TEST_F(OrdersAndSwapsTest, TextsThatAreNotUtf8AreStoredReplaced)
{
    Order order = MakeOrder("bytes", kMakerId);
    // The bytes ff and fe cannot occur in UTF-8 at all, so the JSON cannot hold this text as it
    // stands.
    order.maker.network_identity.id = std::string("peer\xff\xfe");
    ASSERT_TRUE(db_.AddUpdateOrder(order));
    std::optional<Order> stored;
    ASSERT_TRUE(db_.GetOrder("bytes", stored));
    ASSERT_TRUE(stored);
    // Each of the two bytes became one replacement character of three bytes, ef bf bd, and the
    // readable part before them is unchanged.
    EXPECT_EQ(stored->maker.network_identity.id, "peer\xEF\xBF\xBD\xEF\xBF\xBD");
}

// One damaged row must not keep every unfinished swap from loading; the row stays as it is
// for whoever repairs it.
TEST_F(OrdersAndSwapsTest, UnreadableRowsAreSkippedLoggedAndLeftInPlace)
{
    QTemporaryDir logs;
    // Logging starts before the first damaged row is read, in a folder of its own, so the messages
    // looked for below come from this test.
    kalvren::log::InitLoggers(kalvren::log::error, logs.path().toStdString());

    // One good record goes in before the damaged rows and one after them. A reader that stopped at
    // the first bad row would miss good-2.
    ASSERT_TRUE(db_.AddUpdateSwap(MakeSwap("good-1", kMakerId, kTakerId)));
    ASSERT_TRUE(db_.AddUpdateOrder(MakeOrder("good-1", kMakerId)));
    // Three ways to fail: text that breaks off, valid JSON with a number where the id should be
    // text, and no text at all.
    const struct {
        const char* id;
        const char* json;
    } broken[] = {
        { "not-json", "{\"id\": " },
        { "wrong-shape", "{\"id\": 42}" },
        { "empty", "" },
    };
    for (const auto& row : broken) {
        // Inserted directly, because the wallet's own write turns a whole object into JSON and
        // could not produce these rows.
        Sql(QString("INSERT INTO swaps VALUES ('%1', '%2', 9);").arg(row.id, row.json));
        Sql(QString("INSERT INTO orders VALUES ('%1', '%2');").arg(row.id, row.json));
    }
    ASSERT_TRUE(db_.AddUpdateSwap(MakeSwap("good-2", kMakerId, kTakerId)));
    ASSERT_TRUE(db_.AddUpdateOrder(MakeOrder("good-2", kMakerId)));

    std::optional<std::vector<Swap>> swaps;
    ASSERT_TRUE(db_.GetAllSwaps(swaps, kMakerId));
    EXPECT_EQ(IdsOf(swaps), (std::vector<std::string> { "good-1", "good-2" }));
    std::optional<Orders> orders;
    ASSERT_TRUE(db_.GetAllOrders(orders));
    EXPECT_EQ(IdsOf(orders), (std::vector<std::string> { "good-1", "good-2" }));

    std::optional<Swap> swap;
    // A list can leave a bad row out and still be useful. A read of one id has nothing else to
    // give, so it returns false, unlike the read of a missing id.
    EXPECT_FALSE(db_.GetSwap("not-json", swap)) << "a single read reports what it could not read";
    EXPECT_FALSE(swap);
    // With an owner given, the order has to be read to learn its parties before it may be deleted.
    // This one cannot be, so the row stays.
    EXPECT_FALSE(db_.DeleteOrder("wrong-shape", kMakerId)) << "whose order it is cannot be told";
    // That delete gave up inside its transaction: the thread's next write still starts its own.
    EXPECT_TRUE(db_.AddUpdateOrder(MakeOrder("good-3", kMakerId)));

    EXPECT_EQ(Sql("SELECT json_data FROM swaps WHERE order_id = 'wrong-shape';")[0][0].toString(), "{\"id\": 42}");
    // good-1, the three damaged rows, good-2 and good-3: neither the reads nor the failed delete
    // removed anything.
    EXPECT_EQ(Count("orders"), 6);
    const QString log = QString::fromUtf8(kalvren::test::ReadFile(logs.filePath("database.log")));
    EXPECT_TRUE(log.contains("Stored swap not-json cannot be read")) << log.toStdString();
    EXPECT_TRUE(log.contains("Stored order wrong-shape cannot be read"));
    // The log folder is deleted when the test ends, so logging is switched to none before that.
    kalvren::log::InitLoggers(kalvren::log::none, logs.path().toStdString());
}

TEST(PeerMessageListTest, FindsReplacesAndNamesOrders)
{
    // No fixture and no configuration are needed: the calls below work on the list or message
    // passed to them.
    const kalvren::core::database::KalvrenDatabase db;
    protocol::GenericP2pMessageArray messages;
    protocol::GenericP2pMessage accept;
    accept.set_message_id("first");
    accept.set_message_type(protocol::swap_accept);
    accept.mutable_swap_accept()->set_order_id("order-7");
    EXPECT_TRUE(db.AddUpdateP2pMessageInArray(messages, accept));
    // The copy differs in its message id but agrees in type and order, so it takes the place of
    // the first and the list still has one message.
    protocol::GenericP2pMessage replaced = accept;
    replaced.set_message_id("second");
    EXPECT_TRUE(db.AddUpdateP2pMessageInArray(messages, replaced));
    ASSERT_EQ(messages.messages_size(), 1);

    std::optional<protocol::GenericP2pMessage> found;
    // A type that is not in the list is no failure: the call returns true and leaves the optional
    // empty.
    EXPECT_TRUE(db.FindAndFillP2pMessage(messages, protocol::swap_decline, found));
    EXPECT_FALSE(found);
    EXPECT_TRUE(db.FindAndFillP2pMessage(messages, protocol::swap_accept, found));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->message_id(), "second");

    EXPECT_EQ(db.GetOrderIdFromP2pMessage(accept), std::optional<std::string>("order-7"));
    // The message now calls itself a request while it still carries the accept with order-7. The
    // order id must come from the part the type names, and that part is not there.
    protocol::GenericP2pMessage mismatched = accept;
    mismatched.set_message_type(protocol::swap_request);
    EXPECT_EQ(db.GetOrderIdFromP2pMessage(mismatched), std::nullopt) << "type and payload disagree";
}

} // namespace orders_and_swaps_test
