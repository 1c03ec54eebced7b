#include "exchange/ExchangePageWidget.h"
#include "exchange/ExchangeTradePage.h"

#include "informer/Informer.h"
#include "models/OrdersTableModel.h"
#include "keys/KeyGenerator.h"
#include "orderservice/OrderServiceClient.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/OrderBookTestClient.h"
#include "support/OrderServerProcess.h"
#include "wallet/QuotesManager.h"
#include "wallet/TradingDesk.h"
#include "wallet/Wallet.h"

#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// The trade page of a wallet on the order-book server program, asked by another client of the
// server, a raw one that plays the taker. The wallet reaches no chain: it holds nothing, and its
// swap-ability checks find so.
namespace exchange_trade_page_peer_test {

using namespace std::chrono_literals;
using kalvren::orderservice::order::Order;
using kalvren::peertopeer::protocol::GenericP2pMessage;
using kalvren::peertopeer::protocol::OrderConfirm;
using kalvren::test::SpinUntil;

GenericP2pMessage Envelope(const OrderConfirm& confirm)
{
    GenericP2pMessage message;
    message.set_message_id(QUuid::createUuid().toString().toStdString());
    message.set_message_type(kalvren::peertopeer::protocol::order_confirm);
    *message.mutable_order_confirm() = confirm;
    return message;
}

GenericP2pMessage AbilityRequest(const std::string& orderId, const std::string& messageId)
{
    OrderConfirm request;
    request.set_message_id(messageId);
    request.set_action(kalvren::peertopeer::protocol::request_swap_ability_action);
    request.set_order_id(orderId);
    return Envelope(request);
}

// The order-confirm answers relayed to the taker so far.
std::vector<GenericP2pMessage> Answers(const kalvren::test::OrderBookTestClient& taker)
{
    std::vector<GenericP2pMessage> answers;
    for (const GenericP2pMessage& message : taker.RelayedMessages()) {
        if (message.has_order_confirm())
            answers.push_back(message);
    }
    return answers;
}

class ExchangeTradePagePeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x71)));
        server = std::make_unique<kalvren::test::OrderServerProcess>();
        configurator = std::make_unique<kalvren::test::FixedConfigurator>(kalvren::config::Config(nlohmann::json {
            { "common", { { "net-type", "testnet" } } },
            { "testnet",
                { { "database-name", "trade-page-peer-test.db" },
                    { "servers", { { "order-server", { { "address", server->Url().toStdString() } } } } } } },
        }));
        wallet = std::make_unique<kalvren::Wallet>(configurator.get());
        ASSERT_TRUE(SpinUntil([] { return wallet->GetOrderServiceClient()->IsConnected(); }, 20s));
    }
    static void TearDownTestSuite()
    {
        wallet.reset();
        configurator.reset();
        server.reset();
    }

    void SetUp() override
    {
        QObject::connect(&informer, &Informer::newMessage, &screen,
            [this](const Notification& notification) { toasts << notification.text; });
        QObject::connect(wallet.get(), &kalvren::Wallet::SwapAbilityChecked, &screen, [this] { ++checks; });
        ASSERT_TRUE(taker.Open(server->Port()));
    }

    // Places an own order through the desk, as the page does once the check passed; its id. By
    // default the maker gives 10 ETH for 0.5 BTC.
    std::string PlaceOwnOrder(const Order& order = kalvren::test::MakeBookOrder("0.5", "10"))
    {
        const auto before = wallet->GetOrderServiceClient()->GetMyOrders(false, false).size();
        wallet->GetTradingDesk()->PlaceOrder(order);
        std::string id;
        EXPECT_TRUE(SpinUntil(
            [&] {
                const auto own = wallet->GetOrderServiceClient()->GetMyOrders(false, false);
                if (own.size() == before)
                    return false;
                id = own.back().id;
                return true;
            },
            10s));
        EXPECT_TRUE(taker.AwaitNewOrder(id));
        return id;
    }

    // Sends the taker's messages and waits until the server relayed everything it will.
    void Send(const std::vector<GenericP2pMessage>& messages)
    {
        for (const GenericP2pMessage& message : messages)
            taker.SendPeerMessage(wallet->GetOrderServiceClient()->NetworkIdentity().id, message);
        ASSERT_TRUE(taker.Sync());
    }

    static inline std::unique_ptr<kalvren::test::OrderServerProcess> server;
    static inline std::unique_ptr<kalvren::test::FixedConfigurator> configurator;
    static inline std::unique_ptr<kalvren::Wallet> wallet;
    QuotesManager quotes { [] {
        QuotesServices services;
        services.primary = QUrl("https://127.0.0.1:9");
        return services;
    }() };
    Informer informer;
    ExchangePageWidget screen { wallet.get(), &quotes, &informer };
    kalvren::test::OrderBookTestClient taker;
    QStringList toasts;
    int checks = 0;
};

TEST_F(ExchangeTradePagePeerTest, EachRequestIsAnsweredWithItsOwnMessageIdAndOnlyOwnOrdersAreChecked)
{
    const std::string own = PlaceOwnOrder();
    GenericP2pMessage answer = AbilityRequest(own, "{answer}");
    answer.mutable_order_confirm()->set_action(kalvren::peertopeer::protocol::response_swap_ability_action);
    GenericP2pMessage otherPayload = AbilityRequest(own, "{other-payload}");
    otherPayload.mutable_swap_start()->set_order_id(own);

    const struct {
        const char* name;
        GenericP2pMessage message;
        // The answer's success flag; nothing when no answer comes.
        std::optional<bool> success;
        int checks;
    } cases[] = {
        { "an order the book does not hold", AbilityRequest("no-such-order", "{m1}"), false, 0 },
        { "an answer, which is the markets page's", answer, std::nullopt, 0 },
        { "an order-confirm message carrying something else", otherPayload, std::nullopt, 0 },
        { "the own order, which the empty wallet cannot pay", AbilityRequest(own, "{m2}"), false, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = Answers(taker).size();
        checks = 0;
        Send({ c.message });
        if (!c.success) {
            kalvren::test::Spin(300ms);
            ASSERT_TRUE(taker.Sync());
            EXPECT_EQ(Answers(taker).size(), before);
            EXPECT_EQ(checks, 0);
            continue;
        }
        ASSERT_TRUE(SpinUntil([&] { return Answers(taker).size() > before; }, 30s));
        const GenericP2pMessage reply = Answers(taker).back();
        EXPECT_EQ(reply.message_type(), kalvren::peertopeer::protocol::order_confirm);
        EXPECT_NE(reply.message_id(), c.message.message_id()) << "the envelope has its own id";
        EXPECT_EQ(reply.order_confirm().message_id(), c.message.order_confirm().message_id());
        EXPECT_EQ(reply.order_confirm().action(), kalvren::peertopeer::protocol::response_swap_ability_action);
        EXPECT_EQ(reply.order_confirm().success(), *c.success);
        EXPECT_EQ(reply.order_confirm().order_id(), c.message.order_confirm().order_id());
        EXPECT_EQ(checks, c.checks);
    }
    // The user learns why the own order could not be swapped: it gives Ether for Bitcoin. The
    // screen shows its markets page, and tells it with the trade page not made yet.
    ASSERT_TRUE(SpinUntil([&] { return !toasts.isEmpty(); }, 5s));
    EXPECT_EQ(screen.GetTradePage(), nullptr);
    EXPECT_EQ(toasts, QStringList { "Taker made an attempt to swap but you have insufficient funds to proceed with the "
                                    "swap BTC - ETH" });
}

// An own order may name a currency this wallet's catalogue does not know (it came back from the
// book): the refusal is told with the asset's name.
TEST_F(ExchangeTradePagePeerTest, AnOwnOrderOfAnUnknownCurrencyIsRefusedAndToldByItsName)
{
    Order order = kalvren::test::MakeBookOrder("0.5", "10");
    order.alpha_asset.name = "XYZ";
    const std::string own = PlaceOwnOrder(order);
    const std::size_t before = Answers(taker).size();
    Send({ AbilityRequest(own, "{unknown}") });
    ASSERT_TRUE(SpinUntil([&] { return Answers(taker).size() > before; }, 30s));
    EXPECT_FALSE(Answers(taker).back().order_confirm().success());
    ASSERT_TRUE(SpinUntil([&] { return !toasts.isEmpty(); }, 5s));
    EXPECT_EQ(toasts, QStringList { "Taker made an attempt to swap but you have insufficient funds to proceed with the "
                                    "swap XYZ - ETH" });
}

// A taker asking again and again for one order shares the check running for it: one answer
// per check, never one per request, and the last answer goes to the latest request. Requests
// for orders that are not the user's are answered at once, each.
TEST_F(ExchangeTradePagePeerTest, AFloodOfRequestsFromOneTakerSharesTheRunningCheck)
{
    const std::string own = PlaceOwnOrder();
    const std::size_t before = Answers(taker).size();
    std::vector<GenericP2pMessage> flood;
    // Within the server's limit of frames a connection may send in a second.
    for (int n = 0; n < 20; ++n) {
        flood.push_back(AbilityRequest(own, "{own-" + std::to_string(n) + "}"));
        flood.push_back(AbilityRequest("foreign-" + std::to_string(n), "{foreign-" + std::to_string(n) + "}"));
    }
    Send(flood);
    const auto ownAnswers = [&] {
        std::vector<std::string> ids;
        const auto answers = Answers(taker);
        for (std::size_t n = before; n < answers.size(); ++n) {
            if (answers[n].order_confirm().order_id() == own)
                ids.push_back(answers[n].order_confirm().message_id());
        }
        return ids;
    };
    ASSERT_TRUE(SpinUntil([&] { return !ownAnswers().empty() && ownAnswers().back() == "{own-19}"; }, 30s));
    kalvren::test::Spin(500ms);
    ASSERT_TRUE(taker.Sync());
    EXPECT_EQ(static_cast<int>(ownAnswers().size()), checks);
    EXPECT_LT(checks, 20) << "one check per request";
    EXPECT_EQ(Answers(taker).size() - before - ownAnswers().size(), 20u);
}

TEST_F(ExchangeTradePagePeerTest, TheCancelButtonWithdrawsTheOwnOrderFromTheBook)
{
    const std::string own = PlaceOwnOrder();
    QTest::mouseClick(screen.findChild<QPushButton*>("btnTrade"), Qt::LeftButton);
    screen.resize(900, 650);
    screen.show();
    auto* table = screen.GetTradePage()->findChild<QTableView*>("ActiveOrdersTableView");
    auto* model = static_cast<kalvren::models::OrdersTableModel*>(table->model());
    const auto rowOf = [&] {
        for (int row = 0; row < model->rowCount(); ++row) {
            Order order;
            if (model->GetOrderWithIndex(static_cast<unsigned>(row), order) && order.id == own)
                return row;
        }
        return -1;
    };
    ASSERT_TRUE(SpinUntil([&] { return rowOf() >= 0; }, 5s));
    const int rows = model->rowCount();
    QWidget* cell = table->indexWidget(model->index(rowOf(), kalvren::models::OrdersTableModel::ButtonColumn));
    ASSERT_TRUE(cell);
    QTest::mouseClick(cell->findChild<QPushButton*>("button"), Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return !wallet->GetOrderServiceClient()->IsMyOrder(own); }, 10s));
    Order gone;
    EXPECT_TRUE(SpinUntil([&] { return table->model()->rowCount() == rows - 1; }, 5s));
    EXPECT_FALSE(wallet->GetOrderServiceClient()->FindOrder(own, gone));
}

} // namespace exchange_trade_page_peer_test
