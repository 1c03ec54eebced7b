/*
 * Checks ReadPayload on hand-built JSON: a malformed payload must come back as an empty optional
 * without an exception, and a well-formed update payload must yield the right lists. OrderJson and
 * WithTaker build complete orders, which the tests then damage in one chosen place. The first test
 * runs a table of bad inputs through type-erased readers made by Reads, so one loop covers several
 * payload types. The second reads update payloads directly and inspects the fields of the result.
 */
#include "orderservice/AcceptOrderPayload.h"
#include "orderservice/DeleteOrdersPayload.h"
#include "orderservice/OrdersPayload.h"
#include "orderservice/PayloadReader.h"
#include "orderservice/SessionIdPayload.h"
#include "orderservice/SetCommissionPayload.h"
#include "orderservice/SwapPayload.h"
#include "orderservice/TransientPayload.h"
#include "orderservice/UpdatePayload.h"

#include <gtest/gtest.h>

#include <functional>

namespace payload_reader_test {

using namespace kalvren::orderservice;
using kalvren::orderservice::network_identity::NetworkIdentityType;
using nlohmann::json;

constexpr auto kLogger = kalvren::log::OrderServiceClient;

// Builds an order with a maker but no taker. The id is pasted into the JSON text unescaped, so a
// quote or backslash in it would break or change the parse.
json OrderJson(const std::string& id)
{
    return json::parse(R"({
        "id": ")" + id + R"(", "valid_until": 0, "is_accepted": false, "is_swapping": false,
        "alpha_asset": {"ledger": {"name": "Bitcoin"}, "name": "BTC", "nominal_amount": "0.5"},
        "beta_asset": {"ledger": {"name": "Ethereum"}, "name": "ETH", "nominal_amount": "7"},
        "maker": {"id": "{maker}", "network_identity": {"id": "{maker}", "type": "order_service"}}
    })");
}

// Takes the order by value, so the caller's JSON stays as it was and only the returned copy has a
// taker.
json WithTaker(json order)
{
    order["taker"] = { { "id", "{taker}" }, { "network_identity", { { "id", "{taker}" }, { "type", "order_service" } } } };
    return order;
}

// Wraps the reader for one payload type in a common signature, which lets a single table hold
// different payloads. Only success or failure survives; the values read are discarded.
template <typename Payload> std::function<bool(const json&)> Reads()
{
    return [](const json& params) { return ReadPayload<Payload>(params, kLogger).has_value(); };
}

// Each row should have a single fault and be otherwise complete. A second fault in the same row
// would let the test pass even if the check named by the row had stopped working.
TEST(PayloadReaderTest, DropsPayloadsWithAMissingOrWrongMember)
{
    const json client = { { "client_id", "{c}" } };
    // Merges the members into a fresh copy of client, so rows can't affect each other. For
    // example, orders set to the text "[]" gives an object with client_id "{c}" and that text,
    // leaving orders as the only fault.
    const auto with = [&client](json members) {
        json params = client;
        params.update(members);
        return params;
    };
    json badOrder = OrderJson("order-2");
    badOrder["maker"]["id"] = 5;
    // A taker may be absent altogether, but one that is present has to be complete, so this order
    // keeps its taker id and loses just the identity.
    json orderWithoutTakerIdentity = WithTaker(OrderJson("order-3"));
    orderWithoutTakerIdentity["taker"].erase("network_identity");
    const json goodIdentity = { { "type", "order_service" }, { "id", "{c}" } };

    struct Case {
        const char* name;
        std::function<bool(const json&)> read;
        json params;
    };
    // In nlohmann braces, a list made up wholly of pairs that start with a string becomes an
    // object, and other lists become arrays. So { "o", 1 } is the array ["o", 1], while { {
    // "type", 2 }, { "id", "{c}" } } is an object.
    const Case cases[] = {
        { "params as an array", Reads<orders_payload::OrdersPayload>(), json::array({ client }) },
        { "params as a text", Reads<transient_payload::TransientPayload>(), "params" },
        { "params missing (null)", Reads<update_payload::UpdatePayload>(), nullptr },
        { "client_id as a number", Reads<orders_payload::OrdersPayload>(), { { "client_id", 7 }, { "orders", json::array() } } },
        { "client_id missing", Reads<orders_payload::OrdersPayload>(), { { "orders", json::array() } } },
        { "orders missing", Reads<orders_payload::OrdersPayload>(), client },
        { "orders as a text", Reads<orders_payload::OrdersPayload>(), with({ { "orders", "[]" } }) },
        { "one order with a wrong member", Reads<orders_payload::OrdersPayload>(),
            with({ { "orders", { OrderJson("order-1"), badOrder } } }) },
        { "order_id as null", Reads<accept_order_payload::AcceptOrderPayload>(),
            with({ { "order_id", nullptr }, { "network_identity", goodIdentity } }) },
        { "network_identity as a text", Reads<accept_order_payload::AcceptOrderPayload>(),
            with({ { "order_id", "o" }, { "network_identity", "{c}" } }) },
        { "network identity type as a number", Reads<accept_order_payload::AcceptOrderPayload>(),
            with({ { "order_id", "o" }, { "network_identity", { { "type", 2 }, { "id", "{c}" } } } }) },
        { "network identity without id", Reads<accept_order_payload::AcceptOrderPayload>(),
            with({ { "order_id", "o" }, { "network_identity", { { "type", "order_service" } } } }) },
        { "orders_ids holding a number", Reads<delete_orders_payload::DeleteOrdersPayload>(),
            with({ { "orders_ids", { "o", 1 } } }) },
        { "orders_ids as a text", Reads<delete_orders_payload::DeleteOrdersPayload>(), with({ { "orders_ids", "o" } }) },
        { "data as a number", Reads<transient_payload::TransientPayload>(),
            with({ { "destination_client_id", "{d}" }, { "data", 0 } }) },
        { "destination missing", Reads<transient_payload::TransientPayload>(), with({ { "data", "AAAAAA==" } }) },
        { "swap order with a taker but no identity", Reads<swap_payload::SwapPayload>(),
            with({ { "order", orderWithoutTakerIdentity }, { "action", "finished" } }) },
        { "swap action as a boolean", Reads<swap_payload::SwapPayload>(),
            with({ { "order", OrderJson("o") }, { "action", true } }) },
        { "session_id as an object", Reads<session_id_payload::SessionIdPayload>(), with({ { "session_id", json::object() } }) },
        { "comission without an amount", Reads<set_commission_payload::SetCommissionPayload>(),
            with({ { "secretkey", "k" },
                { "comission", { { "btc", { { "btc_address", "a" } } }, { "eth", { { "eth_address", "b" }, { "amount", "1" } } } } } }) },
        { "new_orders as a text", Reads<update_payload::UpdatePayload>(), { { "new_orders", "x" } } },
        { "new_orders holding a partial order", Reads<update_payload::UpdatePayload>(),
            { { "new_orders", { { { "id", "o" } } } } } },
        { "deleted_orders holding a number", Reads<update_payload::UpdatePayload>(), { { "deleted_orders", { 4 } } } },
        { "modified_orders as an object", Reads<update_payload::UpdatePayload>(),
            { { "modified_orders", OrderJson("o") } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as true so that a reader that throws, and therefore never assigns it, fails the
        // second expectation too and gets its params printed.
        bool read = true;
        EXPECT_NO_THROW(read = c.read(c.params));
        EXPECT_FALSE(read) << c.params.dump();
    }
}

// An absent key and an empty array must stay distinguishable: the first leaves the list unset, the
// second gives a list that is set but has no elements.
TEST(PayloadReaderTest, UpdateListsArePresentExactlyWhenTheirKeyIs)
{
    const auto none = ReadPayload<update_payload::UpdatePayload>(json::object(), kLogger);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->new_orders || none->deleted_orders || none->modified_orders);

    const auto empty = ReadPayload<update_payload::UpdatePayload>(
        { { "new_orders", json::array() }, { "deleted_orders", json::array() } }, kLogger);
    // An assertion rather than an expectation, because the lines below dereference both lists.
    ASSERT_TRUE(empty && empty->new_orders && empty->deleted_orders);
    EXPECT_TRUE(empty->new_orders->empty());
    EXPECT_TRUE(empty->deleted_orders->empty());
    EXPECT_FALSE(empty->modified_orders);
    // Writing back must omit the unset list instead of emitting null. The default json type sorts
    // its keys, which is why deleted_orders comes first here.
    EXPECT_EQ(json(*empty).dump(), R"({"deleted_orders":[],"new_orders":[]})");

    // Each order is read fresh: the second has no taker although the first had one.
    json unknownKind = OrderJson("o-2");
    // An unrecognised type text is tolerated and maps to the empty kind, unlike a type that is a
    // number, which drops the whole payload in the test above.
    unknownKind["maker"]["network_identity"]["type"] = "tor";
    // Extra members must not make a read fail.
    unknownKind["note"] = "a member no reader names";
    const auto modified = ReadPayload<update_payload::UpdatePayload>(
        { { "modified_orders", { WithTaker(OrderJson("o-1")), unknownKind } }, { "deleted_orders", { "o-9" } } }, kLogger);
    ASSERT_TRUE(modified && modified->modified_orders);
    ASSERT_EQ(modified->modified_orders->size(), 2u);
    EXPECT_TRUE((*modified->modified_orders)[0].taker);
    EXPECT_FALSE((*modified->modified_orders)[1].taker);
    EXPECT_EQ((*modified->modified_orders)[1].maker.network_identity.type, NetworkIdentityType::empty);
    // Compares against the optional itself, so an unset list would fail here as well as one with
    // other contents.
    EXPECT_EQ(modified->deleted_orders, std::vector<std::string> { "o-9" });
}

} // namespace payload_reader_test
