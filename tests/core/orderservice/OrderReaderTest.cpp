/*
 * Checks the strict way of reading an order from JSON, in which one bad member refuses the whole
 * order. FindOrderFault() names the fault as a dotted path and a reason, or gives nothing for a
 * good document; ParseOrder() gives the order or nothing. The tests start from one well-formed
 * document and alter a copy of it.
 */
#include "orderservice/OrderReader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace order_reader_test {

using namespace kalvren::orderservice::order;
using kalvren::orderservice::network_identity::NetworkIdentityType;
using nlohmann::json;

// The Bitcoin ledger leaves out chain id and network while the Ethereum one has both, so
// acceptance covers these optionals in either state.
json WellFormedOrder()
{
    return json::parse(R"({
        "id": "order-1", "valid_until": 0, "is_accepted": true, "is_swapping": false,
        "alpha_asset": {"ledger": {"name": "Bitcoin"}, "name": "BTC", "nominal_amount": "0.5"},
        "beta_asset": {"ledger": {"name": "Ethereum", "chain_id": 5, "network": "goerli"}, "name": "ETH",
                       "nominal_amount": "7"},
        "maker": {"id": "{maker}", "network_identity": {"id": "{maker}", "type": "order_service"}},
        "taker": {"id": "{taker}", "network_identity": {"id": "{taker}", "type": "order_service"}}
    })");
}

TEST(OrderReaderTest, AcceptsWellFormedOrders)
{
    const auto order = ParseOrder(WellFormedOrder(), kalvren::log::OrderServiceClient);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->id, "order-1");
    EXPECT_TRUE(order->is_accepted);
    EXPECT_EQ(order->beta_asset.ledger.chain_id, 5);
    ASSERT_TRUE(order->taker);
    EXPECT_EQ(order->taker->network_identity.type, NetworkIdentityType::order_service);

    json withoutTaker = WellFormedOrder();
    withoutTaker.erase("taker");
    // An unknown member is no fault.
    withoutTaker["extra"] = { 1, 2 };
    withoutTaker["maker"]["network_identity"]["type"] = "tor"; // a kind this client does not know
    const auto plain = ParseOrder(withoutTaker, kalvren::log::OrderServiceClient);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->taker);
    EXPECT_EQ(plain->maker.network_identity.type, NetworkIdentityType::empty);
    // The unknown kind was read as empty, and the order written back from it must itself pass the
    // check.
    EXPECT_FALSE(FindOrderFault(json(*plain)));
}

TEST(OrderReaderTest, RefusesTheWholeOrderForAnyBadMember)
{
    struct Case {
        json::json_pointer member;
        std::optional<json> value; // nothing: the member is removed
        const char* fault;
    };
    // The value json(nullptr) puts a JSON null in the member's place, while std::nullopt removes
    // the member. 18446744073709551615 is one past what 64 unsigned bits can count up to from
    // zero, less one, and so too large for a signed number. The value 1e300 is refused here,
    // though from_json() limits it to the range.
    const Case cases[] = {
        { json::json_pointer("/id"), json(5), "id: not a string" },
        { json::json_pointer("/id"), std::nullopt, "id: missing" },
        { json::json_pointer("/valid_until"), json("0"), "valid_until: not a signed 64-bit number" },
        { json::json_pointer("/valid_until"), json(18446744073709551615ull), "valid_until: not a signed 64-bit number" },
        { json::json_pointer("/valid_until"), json(1e300), "valid_until: not a signed 64-bit number" },
        { json::json_pointer("/is_accepted"), json("true"), "is_accepted: not a boolean" },
        { json::json_pointer("/is_swapping"), json(nullptr), "is_swapping: not a boolean" },
        { json::json_pointer("/alpha_asset"), json("BTC"), "alpha_asset: not an object" },
        { json::json_pointer("/alpha_asset/nominal_amount"), json(0.5), "alpha_asset.nominal_amount: not a string" },
        { json::json_pointer("/alpha_asset/ledger"), std::nullopt, "alpha_asset.ledger: missing" },
        { json::json_pointer("/beta_asset/ledger/chain_id"), json("5"), "beta_asset.ledger.chain_id: not a signed 64-bit number" },
        { json::json_pointer("/beta_asset/ledger/network"), json(1), "beta_asset.ledger.network: not a string" },
        { json::json_pointer("/maker/network_identity/type"), json(2), "maker.network_identity.type: not a string" },
        { json::json_pointer("/maker/network_identity"), std::nullopt, "maker.network_identity: missing" },
        { json::json_pointer("/taker"), json(nullptr), "taker: not an object" },
        { json::json_pointer("/taker/id"), json::array(), "taker.id: not a string" },
    };
    for (const auto& c : cases) {
        json document = WellFormedOrder();
        if (c.value)
            document[c.member] = *c.value;
        else
            document[c.member.parent_pointer()].erase(c.member.back());
        // The removal above goes through the parent: for "/alpha_asset/ledger" it erases "ledger"
        // from the alpha asset, and for "/id" the parent is the whole document.
        EXPECT_EQ(FindOrderFault(document), std::optional<std::string>(c.fault)) << document.dump();
        EXPECT_FALSE(ParseOrder(document, kalvren::log::OrderServiceClient)) << document.dump();
    }
    // Documents that are not objects must give no order rather than throw out of the test.
    for (const char* notAnOrder : { "[]", R"("order")", "null", "1" })
        EXPECT_FALSE(ParseOrder(json::parse(notAnOrder), kalvren::log::OrderServiceClient)) << notAnOrder;
}

} // namespace order_reader_test
