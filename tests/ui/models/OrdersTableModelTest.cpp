#include "models/OrdersTableModel.h"

#include "orderservice/OrderServiceClient.h"
#include "orderservice/ProtocolFrame.h"
#include "orderservice/ProtocolMethods.h"

#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/ScreenBackground.h"
#include "ui/models/ModelContract.h"
#include "ui/models/OrdersTableReading.h"
#include "wallet/OrderBook.h"

#include <QBrush>
#include <QFont>
#include <QIcon>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace orders_table_model_test {

using kalvren::models::OrdersTableModel;
using kalvren::orderservice::OrderServiceClient;
using kalvren::orderservice::order::Order;
using kalvren::test::Cell;
using kalvren::test::Ids;
using kalvren::test::MakeOrder;
using kalvren::test::ModelContract;
using kalvren::test::Pair;
using kalvren::test::TurnEventLoop;
using nlohmann::json;

const std::string kOther = "{5d0e8a51-7c3b-4f0e-9a12-3b4c5d6e7f80}";

// A client without a server: book changes are handed to it as the service sends them.
class OrdersTableModelTest : public ::testing::Test {
protected:
    // One "update" from the service; the models refresh in a later pass of the event loop.
    void Update(const json& params)
    {
        client.OnNewTextMessage(kalvren::orderservice::WriteNotification(kalvren::orderservice::method::kUpdate, params));
        TurnEventLoop();
    }
    void Add(const std::vector<Order>& orders) { Update({ { "new_orders", orders } }); }

    kalvren::test::FixedConfigurator configurator { kalvren::config::Config(
        json { { "common", { { "net-type", "testnet" } } } }) };
    QObject signalsParent;
    OrderServiceClient client { &configurator, &signalsParent };
    kalvren::wallet::OrderBook orderBook { client };
    kalvren::test::ScreenBackground screens;
    // The book names makers by their public identity.
    const std::string me = client.NetworkIdentity().id;
};

TEST_F(OrdersTableModelTest, TheOwnerFilterChoosesAmongTheOpenOrders)
{
    const struct {
        OrdersTableModel::OrderOwnerFilter filter;
        std::vector<std::string> ids;
        std::vector<const char*> buttons;
    } cases[] = {
        { OrdersTableModel::AllOrders, { "mine", "other", "mine-2" }, { "Cancel", "SWAP", "Cancel" } },
        { OrdersTableModel::OwnOrders, { "mine", "mine-2" }, { "Cancel", "Cancel" } },
        { OrdersTableModel::OtherUsersOrders, { "other" }, { "SWAP" } },
        { static_cast<OrdersTableModel::OrderOwnerFilter>(7), {}, {} },
    };
    std::vector<std::unique_ptr<OrdersTableModel>> models;
    for (const auto& c : cases)
        models.push_back(std::make_unique<OrdersTableModel>(&orderBook, screens.background, c.filter, OrdersTableModel::ClientOrder, false));

    Order accepted = MakeOrder("other-accepted", kOther, "BTC", "0.1", "ETH", "2");
    accepted.is_accepted = true;
    Order swapping = MakeOrder("mine-swapping", me, "BTC", "0.1", "ETH", "2");
    swapping.is_accepted = true;
    swapping.is_swapping = true;
    Add({ MakeOrder("mine", me, "BTC", "0.1", "ETH", "2"), accepted, MakeOrder("other", kOther, "ETH", "1", "BTC", "0.05"),
        swapping, MakeOrder("mine-2", me, "USDT", "10", "BTC", "0.001") });

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].filter);
        const OrdersTableModel& model = *models[i];
        EXPECT_EQ(Ids(model), cases[i].ids);
        for (std::size_t row = 0; row < cases[i].buttons.size(); ++row)
            EXPECT_EQ(Cell(model, static_cast<int>(row), 4), cases[i].buttons[row]);
    }

    Order untouched = MakeOrder("kept", kOther, "BTC", "1", "ETH", "1");
    EXPECT_FALSE(models[2]->GetOrderWithIndex(1, untouched));
    EXPECT_EQ(untouched.id, "kept");
}

TEST_F(OrdersTableModelTest, TheTradePairFilterPassesOnlyThePairOnceOneIsSet)
{
    Add({ MakeOrder("btc-eth", kOther, "BTC", "0.1", "ETH", "2"), MakeOrder("eth-btc", kOther, "ETH", "2", "BTC", "0.1"),
        MakeOrder("mine-btc-eth", me, "BTC", "0.1", "ETH", "2"), MakeOrder("nulls", kOther, "null", "1", "null", "1") });

    OrdersTableModel market(&orderBook, screens.background, OrdersTableModel::OtherUsersOrders, OrdersTableModel::ByRate, true);
    market.OnOrdersListChanged();
    EXPECT_EQ(market.rowCount(), 0) << "no pair yet: nothing passes";
    // Spending BTC takes the orders whose taker pays BTC; the table follows at once.
    market.SetTradePairFilter(Pair("BTC", "ETH"));
    EXPECT_EQ(Ids(market), std::vector<std::string> { "btc-eth" });
    EXPECT_EQ(Cell(market, 0, 0), "0.1 BTC");
    EXPECT_EQ(Cell(market, 0, 2), "2 ETH");

    // A maker of a BTC-for-ETH order spends ETH and receives BTC.
    OrdersTableModel trade(&orderBook, screens.background, OrdersTableModel::OwnOrders, OrdersTableModel::ClientOrder, true);
    trade.SetTradePairFilter(Pair("ETH", "BTC"));
    EXPECT_EQ(Ids(trade), std::vector<std::string> { "mine-btc-eth" });
    EXPECT_EQ(Cell(trade, 0, 0), "2 ETH");
    EXPECT_EQ(Cell(trade, 0, 2), "0.1 BTC");
    EXPECT_EQ(Cell(trade, 0, 3), "1 ETH = 0.05 BTC");

    OrdersTableModel everyone(&orderBook, screens.background, OrdersTableModel::AllOrders, OrdersTableModel::ClientOrder, false);
    everyone.SetTradePairFilter(Pair("BTC", "ETH"));
    EXPECT_EQ(everyone.rowCount(), 4) << "the filter is off";
    EXPECT_FALSE(everyone.data(everyone.index(0, 0), Qt::DisplayRole).isValid()) << "no side is the user's";
    EXPECT_FALSE(everyone.data(everyone.index(0, 2), Qt::DisplayRole).isValid());
}

// Orders of equal rate keep the book's order, and orders without a rate (a base amount of
// zero, or amounts that are no sound amounts) follow all the others in the book's order.
TEST_F(OrdersTableModelTest, SortingByRateIsATotalOrderWithTheOrdersWithoutARateLast)
{
    // (id, BTC amount, USDT amount): the price of one BTC is their ratio.
    const struct {
        const char* id;
        const char* btc;
        const char* usdt;
    } offers[] = {
        { "40k", "0.01", "400" },
        { "zero", "0", "100" },
        { "45k", "0.02", "900" },
        { "null", "null", "100" },
        { "40k-again", "0.1", "4000" },
        { "huge", "0.01", "1e80" },
        { "35k", "0.1", "3500" },
        { "text", "abc", "100" },
        { "40k-third", "1", "40000" },
    };
    std::vector<Order> book;
    for (const auto& offer : offers) {
        // Takers who spend USDT, and takers who spend BTC.
        book.push_back(MakeOrder(std::string("u-") + offer.id, kOther, "USDT", offer.usdt, "BTC", offer.btc));
        book.push_back(MakeOrder(std::string("b-") + offer.id, kOther, "BTC", offer.btc, "USDT", offer.usdt));
    }
    book.push_back(MakeOrder("q-2", kOther, "QOV", "2", "ETH", "1"));
    book.push_back(MakeOrder("q-1", kOther, "QOV", "1", "ETH", "1"));
    Add(book);

    const struct {
        OrdersTableModel::TradePair pair;
        std::vector<std::string> ids;
    } cases[] = {
        // Buying BTC with USDT: the cheapest first.
        { Pair("USDT", "BTC"),
            { "u-35k", "u-40k", "u-40k-again", "u-40k-third", "u-45k", "u-zero", "u-null", "u-huge", "u-text" } },
        // Selling BTC for USDT: the highest price first.
        { Pair("BTC", "USDT"),
            { "b-45k", "b-40k", "b-40k-again", "b-40k-third", "b-35k", "b-zero", "b-null", "b-huge", "b-text" } },
        // Not a pair of the pair table: the book's order.
        { Pair("QOV", "ETH"), { "q-2", "q-1" } },
    };
    OrdersTableModel model(&orderBook, screens.background, OrdersTableModel::OtherUsersOrders, OrdersTableModel::ByRate, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids.front());
        model.SetTradePairFilter(c.pair);
        EXPECT_EQ(Ids(model), c.ids);
        // The same book again sorts the same way.
        model.OnOrdersListChanged();
        EXPECT_EQ(Ids(model), c.ids);
    }
}

// Other users' orders may carry any text: a cell that has no sound value is empty, and no
// cell of any role fails.
TEST_F(OrdersTableModelTest, EachOrderShowsItsAmountsAndRateOrEmptyCells)
{
    const struct {
        const char* alpha;
        const char* alphaAmount;
        const char* beta;
        const char* betaAmount;
        const char* spend;
        const char* receive;
        const char* rate;
    } cases[] = {
        { "BTC", "0.5", "USDT", "20000", "0.5 BTC", "20000 USDT", "1 BTC = 40000 USDT" },
        { "BTC", "1.50000", "ETH", "30", "1.5 BTC", "30 ETH", "1 ETH = 0.05 BTC" },
        { "USDT", "1200", "BTC", "0.123456789", "1200 USDT", "0.12345679 BTC", "1 BTC = 9720.000088 USDT" },
        { "ETH", "1e-18", "QOV", "1", "0.000000000000000001 ETH", "1 QOV", "" },
        // A base amount of zero: no rate.
        { "BTC", "0", "USDT", "100", "0 BTC", "100 USDT", "" },
        // A currency that is not in the catalogue, or none.
        { "DOGE", "1", "BTC", "0.1", "", "0.1 BTC", "" },
        { "null", "1", "BTC", "0.1", "", "0.1 BTC", "" },
        { "btc", "1", "USDT", "10", "", "10 USDT", "" },
        // Amounts that are none.
        { "BTC", "null", "USDT", "100", "", "100 USDT", "" },
        { "BTC", "abc", "USDT", "100", "", "100 USDT", "" },
        { "BTC", "", "USDT", "100", "", "100 USDT", "" },
        { "BTC", "nan", "USDT", "100", "", "100 USDT", "" },
        { "BTC", "inf", "USDT", "100", "", "100 USDT", "" },
        { "BTC", "-1", "USDT", "100", "", "100 USDT", "" },
        // More base units than a chain can carry.
        { "BTC", "1e80", "USDT", "100", "", "100 USDT", "" },
        { "BTC", "0.1", "USDT", "1e80", "0.1 BTC", "", "" },
    };
    OrdersTableModel model(&orderBook, screens.background, OrdersTableModel::OtherUsersOrders, OrdersTableModel::ClientOrder, false);
    ModelContract contract(&model);
    std::vector<Order> book;
    for (const auto& c : cases)
        book.push_back(MakeOrder(std::to_string(book.size()), kOther, c.alpha, c.alphaAmount, c.beta, c.betaAmount));
    Add(book);
    ASSERT_EQ(model.rowCount(), static_cast<int>(std::size(cases)));

    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.alpha) + " " + c.alphaAmount + " / " + c.beta + " " + c.betaAmount);
        EXPECT_EQ(Cell(model, row, 0), c.spend);
        EXPECT_EQ(Cell(model, row, 2), c.receive);
        EXPECT_EQ(Cell(model, row, 3), c.rate);
        for (int column = 0; column < 5; ++column) {
            for (int role = 0; role <= Qt::UserRole + 4; ++role)
                EXPECT_NO_THROW(model.data(model.index(row, column), role));
        }
        ++row;
    }
    EXPECT_TRUE(contract.TakeFailures().isEmpty());
}

// Rows are added, changed and removed with the book: each refresh, in a later pass of the event
// loop, inserts and removes the rows that came and went, each run at once, and ends with one
// dataChanged over every cell. The rows that stay are never reset.
TEST_F(OrdersTableModelTest, RefreshesKeepTheModelContract)
{
    OrdersTableModel model(&orderBook, screens.background, OrdersTableModel::AllOrders, OrdersTableModel::ClientOrder, false);
    ModelContract contract(&model);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const auto rows = [](const QSignalSpy& spy, int at) {
        return std::make_pair(spy[at][1].toInt(), spy[at][2].toInt());
    };

    client.OnNewTextMessage(kalvren::orderservice::WriteNotification(kalvren::orderservice::method::kUpdate,
        json { { "new_orders",
            { MakeOrder("a", kOther, "BTC", "0.1", "ETH", "2"), MakeOrder("b", me, "BTC", "0.2", "ETH", "4"),
                MakeOrder("c", kOther, "ETH", "1", "BTC", "0.05") } } }));
    EXPECT_EQ(model.rowCount(), 0) << "the refresh waits for the event loop";
    TurnEventLoop();
    EXPECT_EQ(Ids(model), (std::vector<std::string> { "a", "b", "c" }));
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(rows(inserted, 0), std::make_pair(0, 2));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), model.index(0, 0));
    EXPECT_EQ(changed[0][1].toModelIndex(), model.index(2, 4));

    Order grown = MakeOrder("a", kOther, "BTC", "0.3", "ETH", "6");
    Order taken = MakeOrder("c", kOther, "ETH", "1", "BTC", "0.05");
    taken.is_accepted = true;
    Update({ { "modified_orders", { grown, taken } } });
    EXPECT_EQ(Ids(model), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(model.data(model.index(0, 3), Qt::DisplayRole).toString(), "1 ETH = 0.05 BTC");
    Order order;
    ASSERT_TRUE(model.GetOrderWithIndex(0, order));
    EXPECT_EQ(order.alpha_asset.nominal_amount, "0.3");

    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(rows(removed, 0), std::make_pair(2, 2));

    Update({ { "deleted_orders", { "b" } } });
    EXPECT_EQ(Ids(model), std::vector<std::string> { "a" });
    ASSERT_EQ(removed.size(), 2);
    EXPECT_EQ(rows(removed, 1), std::make_pair(1, 1));
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(resets.size(), 0);
    ASSERT_EQ(changed.size(), 3);
    EXPECT_EQ(changed[2][1].toModelIndex(), model.index(0, 4));
    EXPECT_TRUE(contract.TakeFailures().isEmpty());

    // The last order leaves: the closing dataChanged still comes, over an empty table.
    Update({ { "deleted_orders", { "a" } } });
    EXPECT_EQ(model.rowCount(), 0);
    ASSERT_EQ(changed.size(), 4);
    EXPECT_FALSE(changed[3][0].toModelIndex().isValid());
    EXPECT_TRUE(contract.OnlyEmptyTableDataChanged());

    OrdersTableModel unplugged(nullptr, screens.background, OrdersTableModel::OtherUsersOrders, OrdersTableModel::ByRate, true);
    unplugged.SetTradePairFilter(Pair("BTC", "USDT"));
    EXPECT_EQ(unplugged.rowCount(), 0) << "without a client there is no book";
}

// Sorted by rate, a new order goes in where its rate belongs and the rows around it stay; a
// pair turned round takes every row out and brings the other pair's in.
TEST_F(OrdersTableModelTest, NewOrdersGoInWhereTheirRateBelongs)
{
    OrdersTableModel model(&orderBook, screens.background, OrdersTableModel::OtherUsersOrders, OrdersTableModel::ByRate, true);
    model.SetTradePairFilter(Pair("ETH", "BTC"));
    ModelContract contract(&model);
    Add({ MakeOrder("cheap", kOther, "ETH", "1", "BTC", "0.01"), MakeOrder("dear", kOther, "ETH", "1", "BTC", "0.03"),
        MakeOrder("back", kOther, "BTC", "0.02", "ETH", "1") });
    ASSERT_EQ(Ids(model), (std::vector<std::string> { "dear", "cheap" }));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    Update({ { "new_orders", { MakeOrder("middle", kOther, "ETH", "1", "BTC", "0.02") } } });
    EXPECT_EQ(Ids(model), (std::vector<std::string> { "dear", "middle", "cheap" }));
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(inserted[0][2].toInt(), 1);

    model.SetTradePairFilter(Pair("BTC", "ETH"));
    EXPECT_EQ(Ids(model), std::vector<std::string> { "back" });
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 0);
    EXPECT_EQ(removed[0][2].toInt(), 2);
    EXPECT_EQ(resets.size(), 0);
    EXPECT_TRUE(contract.TakeFailures().isEmpty());
}

TEST_F(OrdersTableModelTest, CellsButtonsAndHeadersHaveTheirLook)
{
    Add({ MakeOrder("mine", me, "BTC", "0.1", "ETH", "2"), MakeOrder("other", kOther, "BTC", "0.2", "ETH", "4") });
    OrdersTableModel model(&orderBook, screens.background, OrdersTableModel::AllOrders, OrdersTableModel::ClientOrder, false);
    model.SetTradePairFilter(Pair("BTC", "ETH"));
    ASSERT_EQ(model.rowCount(), 2);
    const auto cell = [&model](int row, int column, int role) { return model.data(model.index(row, column), role); };

    for (int column = 0; column < 4; ++column) {
        SCOPED_TRACE(column);
        const QFont font = cell(0, column, Qt::FontRole).value<QFont>();
        EXPECT_EQ(font.family(), "RobotoMono-Regular");
        EXPECT_EQ(font.pixelSize(), 12);
        EXPECT_EQ(font.weight(), QFont::Normal);
        EXPECT_EQ(cell(0, column, Qt::TextAlignmentRole).toInt(), column == 1 ? 0x84 : 0x81);
        EXPECT_EQ(cell(0, column, Qt::BackgroundRole).value<QBrush>().color(), QColor("#393c43"));
        EXPECT_FALSE(cell(1, column, Qt::BackgroundRole).isValid()) << "odd rows have no stripe";
        EXPECT_EQ(cell(1, column, Qt::ForegroundRole).value<QBrush>().color(), QColor("#ffffff"));
        EXPECT_EQ(cell(0, column, Qt::SizeHintRole).toSize(), column == 1 ? QSize(30, 15) : QSize());
    }
    EXPECT_FALSE(cell(0, 1, Qt::DecorationRole).value<QIcon>().pixmap(30, 15).isNull()) << "the arrow is in the bundle";

    // The button: its roles are read by the screens' delegate.
    const QString red = cell(0, 4, Qt::DecorationRole).toString();
    const QString green = cell(1, 4, Qt::DecorationRole).toString();
    EXPECT_EQ(red.size(), 671);
    EXPECT_EQ(green.size(), 671);
    EXPECT_TRUE(red.startsWith("QPushButton {color: rgba(255, 255, 255, 255);background-color: "
                               "qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 #F24747, stop:1 #E12222);"));
    EXPECT_TRUE(green.endsWith("QPushButton:pressed {color: rgba(255, 255, 255, 255);background-color: "
                               "qlineargradient(spread:pad, x1:0, y1:0, x2:0, y2:1, stop:0 #07AC46, stop:1 "
                               "#096735);border-radius: 2px;padding-top: 1px;padding-left: 1px;}"));
    EXPECT_TRUE(green.contains("stop:0 #07BC46, stop:1 #097735);border: 1 px solid rgba(255, 255, 255, 100);"));
    EXPECT_EQ(cell(0, 4, Qt::EditRole), QVariant(true));
    EXPECT_EQ(cell(0, 4, Qt::ToolTipRole), QVariant(QString("")));
    const QFont buttonFont = cell(0, 4, Qt::FontRole).value<QFont>();
    EXPECT_EQ(buttonFont.pixelSize(), 11);
    EXPECT_EQ(buttonFont.weight(), QFont::Medium);
    EXPECT_EQ(cell(0, 4, Qt::BackgroundRole).toString(), "QWidget {background-color: #393C43;}");
    EXPECT_EQ(cell(1, 4, Qt::BackgroundRole), QVariant(QString("")));
    EXPECT_EQ(cell(0, 4, Qt::SizeHintRole).toSize(), QSize(90, 24));
    EXPECT_FALSE(cell(0, 4, Qt::ForegroundRole).isValid());
    EXPECT_FALSE(cell(2, 0, Qt::DisplayRole).isValid());
    EXPECT_FALSE(cell(0, 5, Qt::DisplayRole).isValid());

    const char* titles[] = { "Spend:", "", "Receive:", "Rate:", "" };
    for (int section = 0; section < 5; ++section) {
        EXPECT_EQ(model.headerData(section, Qt::Horizontal, Qt::DisplayRole).toString(), titles[section]);
        const QFont font = model.headerData(section, Qt::Horizontal, Qt::FontRole).value<QFont>();
        EXPECT_EQ(font.pixelSize(), 10);
        EXPECT_EQ(font.weight(), QFont::Medium);
        EXPECT_EQ(model.headerData(section, Qt::Horizontal, Qt::ForegroundRole).value<QBrush>().color(),
            QColor("#ffffff"));
        EXPECT_EQ(model.headerData(section, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), 0x81);
        EXPECT_FALSE(model.headerData(section, Qt::Vertical, Qt::DisplayRole).isValid());
    }
}

} // namespace orders_table_model_test
