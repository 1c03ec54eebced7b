#include "models/OrdersTableModel.h"

#include "orderservice/OrderServiceClient.h"

#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/OrderBookTestClient.h"
#include "support/OrderServerProcess.h"
#include "support/ScreenBackground.h"
#include "ui/models/ModelContract.h"
#include "ui/models/OrdersTableReading.h"
#include "wallet/OrderBook.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// As the application does: the service asks for the client's data before it sends the book.
void AnswerClientData(OrderServiceClient& client, QObject* context)
{
    QObject::connect(client.Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewClientDataMessage, context,
        [&client] {
            kalvren::peertopeer::protocol::ClientData data;
            data.set_action(kalvren::peertopeer::protocol::response_client_data_action);
            data.set_is_testnet(true);
            client.Send(data);
        });
}

// A testnet installation served by the order-book server at `url`.
kalvren::config::Config ServedBy(const QString& url)
{
    return kalvren::config::Config(json {
        { "common", { { "net-type", "testnet" } } },
        { "testnet", { { "servers", { { "order-server", { { "address", url.toStdString() } } } } } } },
    });
}

// The program's client on the order-book server program, and another installation beside it
// that places orders over its own connection.
class OrdersTableModelPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AnswerClientData(client, &signalsParent);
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
    kalvren::test::FixedConfigurator configurator { ServedBy(server.Url()) };
    QObject signalsParent;
    OrderServiceClient client { &configurator, &signalsParent };
    kalvren::wallet::OrderBook book { client };
    kalvren::test::ScreenBackground screens;
    kalvren::test::OrderBookTestClient other;
};

TEST_F(OrdersTableModelPeerTest, TheTablesFollowTheBookOfTheServer)
{
    OrdersTableModel market(
        &book, screens.background, OrdersTableModel::OtherUsersOrders, OrdersTableModel::ByRate, true);
    OrdersTableModel everyone(
        &book, screens.background, OrdersTableModel::OtherUsersOrders, OrdersTableModel::ClientOrder, false);
    OrdersTableModel trade(
        &book, screens.background, OrdersTableModel::OwnOrders, OrdersTableModel::ClientOrder, true);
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

// ---- A book of thousands, worked out off the GUI thread. ----

constexpr int kLongBookOrders = 5000;
constexpr int kLongBookOrdersPerRequest = 250;

class LongBookTablePeerTest : public ::testing::Test {
protected:
    static kalvren::test::OrderServerProcess::Options Limits()
    {
        kalvren::test::OrderServerProcess::Options options;
        options.extraArguments = QStringList { "--max-open-orders", "100000", "--max-orders-per-request",
            QString::number(kLongBookOrdersPerRequest), "--max-frames-per-second", "100000", "--max-bytes-per-second",
            "1000000000" };
        return options;
    }

    // Orders of BTC for one ETH each, at amounts of as many digits: "0.1nnnnnn".
    static std::string Amount(int n) { return "0." + std::to_string(1000000 + n); }

    // Orders n = first, first + 2, ...
    void Add(int first, int count)
    {
        json orders = json::array();
        for (int n = first; n < first + 2 * count; n += 2)
            orders.push_back(kalvren::test::MakeBookOrder(Amount(n), "1"));
        maker.RequestAsSelf("add_orders", { { "orders", orders } });
    }

    // The server's book as its updates told the maker: amount by id.
    std::map<std::string, std::string> Book() const
    {
        std::map<std::string, std::string> book;
        for (const json& update : maker.Frames("update")) {
            const json& params = update.at("params");
            for (const json& order : params.value("new_orders", json::array()))
                book[order.at("id").get<std::string>()] = order.at("alpha_asset").at("nominal_amount").get<std::string>();
            for (const json& id : params.value("deleted_orders", json::array()))
                book.erase(id.get<std::string>());
        }
        return book;
    }

    kalvren::test::OrderServerProcess server { Limits() };
    kalvren::test::OrderBookTestClient maker;
    kalvren::test::FixedConfigurator configurator { ServedBy(server.Url()) };
    QObject signalsParent;
    OrderServiceClient client { &configurator, &signalsParent };
    kalvren::wallet::OrderBook book { client };
    kalvren::test::ScreenBackground screens;
};

// The book arrives in one long frame, and orders come and go while the table still works it out:
// the table ends with exactly the server's book, cheapest first, through changes a view can follow.
TEST_F(LongBookTablePeerTest, ChangesWhileTheBookLoadsEndWithTheServersBookInOrder)
{
    ASSERT_TRUE(maker.Open(server.Port()));
    for (int placed = 0; placed < kLongBookOrders; placed += kLongBookOrdersPerRequest)
        Add(2 * placed, kLongBookOrdersPerRequest);
    // The server announces its changes on its next tick.
    ASSERT_TRUE(SpinUntil([this] { return Book().size() == static_cast<std::size_t>(kLongBookOrders); }, 30s));

    OrdersTableModel market(
        &book, screens.background, OrdersTableModel::OtherUsersOrders, OrdersTableModel::ByRate, true);
    market.SetTradePairFilter(Pair("BTC", "ETH"));
    ModelContract contract(&market);
    AnswerClientData(client, &signalsParent);
    client.Start();
    ASSERT_TRUE(SpinUntil([&] { return client.GetOrders().size() >= static_cast<std::size_t>(kLongBookOrders); }, 30s));

    // New orders between the old ones, and some of the old ones gone.
    Add(1, kLongBookOrdersPerRequest);
    std::vector<std::string> gone;
    for (const auto& entry : Book()) {
        if (gone.size() < 100)
            gone.push_back(entry.first);
    }
    maker.RequestAsSelf("delete_orders", { { "orders_ids", gone } });
    const std::size_t left = kLongBookOrders + kLongBookOrdersPerRequest - gone.size();
    ASSERT_TRUE(SpinUntil([&] { return Book().size() == left; }, 30s));
    std::vector<std::pair<std::string, std::string>> byAmount;
    for (const auto& [id, amount] : Book())
        byAmount.emplace_back(amount, id);
    std::sort(byAmount.begin(), byAmount.end());
    std::vector<std::string> expected;
    for (const auto& entry : byAmount)
        expected.push_back(entry.second);

    EXPECT_TRUE(SpinUntil([&] { return Ids(market) == expected; }, 30s));
    EXPECT_EQ(market.WidestText(OrdersTableModel::SpendColumn).size(), QString("0.1000002 BTC").size());
    EXPECT_TRUE(contract.TakeFailures().isEmpty());
    client.Stop();
}

} // namespace orders_table_model_peer_test
