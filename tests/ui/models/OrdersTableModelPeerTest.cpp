#include "models/OrdersTableModel.h"

#include "orderservice/OrderServiceClient.h"

#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/OrderBookTestClient.h"
#include "support/OrderServerProcess.h"
#include "ui/models/ModelContract.h"
#include "ui/models/OrdersTableReading.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orders_table_model_peer_test {

using namespace std::chrono_literals;
using kalvren::models::OrdersTableModel;
using kalvren::orderservice::OrderServiceClient;
using kalvren::orderservice::order::Order;
using kalvren::test::Cell;
using kalvren::test::Ids;
using kalvren::test::ModelContract;
using kalvren::test::Pair;
using kalvren::test::SpinUntil;
using nlohmann::json;

Order UsdtForBtc(const std::string& usdt, const std::string& btc)
{
    Order order;
    order.alpha_asset.name = "USDT";
    order.alpha_asset.nominal_amount = usdt;
    order.beta_asset.name = "BTC";
    order.beta_asset.nominal_amount = btc;
    return order;
}

// The server's answer to a request: "OK", or the error's message.
std::string Outcome(const std::optional<json>& response)
{
    if (!response)
        return "no answer";
    const json& result = response->value("result", json::object());
    return result.contains("error") ? result["error"].value("message", "") : result.value("message", "");
}

// The program's client on the order-book server program, and another installation beside it
// that places orders over its own connection.
class OrdersTableModelPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As the application does: the service asks for the client's data before it sends the book.
        QObject::connect(client.Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewClientDataMessage,
            &signalsParent, [this] {
                kalvren::peertopeer::protocol::ClientData data;
                data.set_action(kalvren::peertopeer::protocol::response_client_data_action);
                data.set_is_testnet(true);
                client.Send(data);
            });
        int connections = 0;
        QObject::connect(&client, &OrderServiceClient::Connected, &signalsParent, [&connections] { ++connections; });
        client.Start();
        ASSERT_TRUE(SpinUntil([&] { return connections == 1; }, 20s));
        ASSERT_TRUE(other.Open(server.Port()));
    }

    void TearDown() override { client.Stop(); }

    std::string Place(const Order& order)
    {
        const auto id = other.PlaceOrder(order);
        EXPECT_TRUE(id.has_value());
        return id.value_or("");
    }

    kalvren::test::OrderServerProcess server;
    kalvren::test::FixedConfigurator configurator { kalvren::config::Config(json {
        { "common", { { "net-type", "testnet" } } },
        { "testnet", { { "servers", { { "order-server", { { "address", server.Url().toStdString() } } } } } } },
    }) };
    QObject signalsParent;
    OrderServiceClient client { &configurator, &signalsParent };
    kalvren::test::OrderBookTestClient other;
};

TEST_F(OrdersTableModelPeerTest, TheTablesFollowTheBookOfTheServer)
{
    OrdersTableModel market(&client, OrdersTableModel::OtherUsersOrders, OrdersTableModel::ByRate, true);
    OrdersTableModel everyone(&client, OrdersTableModel::OtherUsersOrders, OrdersTableModel::ClientOrder, false);
    OrdersTableModel trade(&client, OrdersTableModel::OwnOrders, OrdersTableModel::ClientOrder, true);
    // Buying BTC with USDT; the maker of such an order sells BTC.
    market.SetTradePairFilter(Pair("USDT", "BTC"));
    trade.SetTradePairFilter(Pair("BTC", "USDT"));
    // Neither table is empty after its first refresh here.
    ModelContract contract({ &market, &everyone });

    // Honest orders and hostile ones: the server passes on whatever the other client wrote.
    std::map<std::string, std::string> ids;
    for (const auto& [name, order] : std::vector<std::pair<std::string, Order>> {
             { "45k", UsdtForBtc("900", "0.02") },
             { "no amount", UsdtForBtc("null", "0.1") },
             { "35k", UsdtForBtc("3500", "0.1") },
             { "too much", UsdtForBtc("1e80", "0.1") },
             { "no rate", UsdtForBtc("100", "0") },
             { "40k", UsdtForBtc("400", "0.01") },
         })
        ids[name] = Place(order);
    Order unknown = UsdtForBtc("10", "0.1");
    unknown.alpha_asset.name = "DOGE";
    ids["unknown"] = Place(unknown);

    ASSERT_TRUE(SpinUntil([&] { return market.rowCount() == 6 && everyone.rowCount() == 7; }, 10s));
    EXPECT_EQ(Ids(market),
        (std::vector<std::string> {
            ids["35k"], ids["40k"], ids["45k"], ids["no amount"], ids["too much"], ids["no rate"] }));
    EXPECT_EQ(Cell(market, 0, 0), "3500 USDT");
    EXPECT_EQ(Cell(market, 0, 2), "0.1 BTC");
    EXPECT_EQ(Cell(market, 0, 3), "1 BTC = 35000 USDT");
    EXPECT_EQ(Cell(market, 0, 4), "SWAP");
    const struct {
        int row;
        const char* spend;
        const char* receive;
    } hostile[] = { { 3, "", "0.1 BTC" }, { 4, "", "0.1 BTC" }, { 5, "100 USDT", "0 BTC" } };
    for (const auto& h : hostile) {
        SCOPED_TRACE(h.row);
        EXPECT_EQ(Cell(market, h.row, 0), h.spend);
        EXPECT_EQ(Cell(market, h.row, 2), h.receive);
        EXPECT_EQ(Cell(market, h.row, 3), "");
    }
    EXPECT_EQ(Ids(everyone).back(), ids["unknown"]);
    EXPECT_EQ(Cell(everyone, 6, 0), "");
    EXPECT_EQ(Cell(everyone, 6, 2), "0.1 BTC");
    EXPECT_EQ(trade.rowCount(), 0) << "none of these orders is the user's";

    // An order of the user's own client is in the trade table only, and shows what its maker
    // spends first.
    client.AddOrder(UsdtForBtc("500", "0.01"));
    ASSERT_TRUE(SpinUntil([&] { return trade.rowCount() == 1; }, 10s));
    EXPECT_EQ(Cell(trade, 0, 0), "0.01 BTC");
    EXPECT_EQ(Cell(trade, 0, 2), "500 USDT");
    EXPECT_EQ(Cell(trade, 0, 4), "Cancel");
    Order own;
    ASSERT_TRUE(trade.GetOrderWithIndex(0, own));
    EXPECT_EQ(own.maker.id, client.NetworkIdentity().id);
    EXPECT_EQ(market.rowCount(), 6);
    EXPECT_EQ(everyone.rowCount(), 7);

    // The other installation takes the user's order, and withdraws one of its own.
    const json taker { { "type", "order_service" }, { "id", other.Id() } };
    EXPECT_EQ(Outcome(other.AwaitResponse(
                  other.RequestAsSelf("accept_order", { { "order_id", own.id }, { "network_identity", taker } }))),
        "OK");
    ASSERT_TRUE(SpinUntil([&] { return trade.rowCount() == 0; }, 10s)) << "an accepted order leaves the table";
    EXPECT_EQ(Outcome(other.AwaitResponse(other.RequestAsSelf("delete_orders", { { "orders_ids", { ids["40k"] } } }))),
        "OK");
    ASSERT_TRUE(SpinUntil([&] { return market.rowCount() == 5; }, 10s));
    EXPECT_EQ(Ids(market),
        (std::vector<std::string> { ids["35k"], ids["45k"], ids["no amount"], ids["too much"], ids["no rate"] }));

    EXPECT_TRUE(contract.TakeFailures().isEmpty());
}

} // namespace orders_table_model_peer_test
