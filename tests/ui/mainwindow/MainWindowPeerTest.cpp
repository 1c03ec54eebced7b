#include "ui/mainwindow/MainWindowFixture.h"

#include "support/OrderServerProcess.h"
#include "ui/models/OrdersTableReading.h"

#include <memory>
#include <optional>

namespace main_window_peer_test {

using namespace std::chrono_literals;
using kalvren::test::Asked;
using kalvren::test::SpinUntil;

// The window's wallet connected to the order-book server program on loopback.
class MainWindowPeerTest : public kalvren::test::MainWindowFixture {
protected:
    kalvren::test::OrderServerProcess server;
};

// An own order that the service keeps in its book is named by the warning, whichever answer the
// user gives.
TEST_F(MainWindowPeerTest, AnOwnOrderInTheServicesBookIsWarnedOf)
{
    Start("main-window-peer.db", server.Url());
    kalvren::orderservice::OrderServiceClient& client = *m_wallet->GetOrderServiceClient();
    ASSERT_TRUE(SpinUntil([&] { return client.IsConnected(); }, 20s));
    client.AddOrder(kalvren::test::MakeOrder("null", Own(), "BTC", "0.5", "ETH", "10"));
    ASSERT_TRUE(SpinUntil([&] { return client.GetMyOrders(false, false).size() == 1; }, 20s));
    Processor().Start();

    std::optional<Asked> asked = CloseAnswering(true);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->message, kalvren::test::kOrdersLine + kalvren::test::kQuestion);
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_TRUE(Processor().IsStarted());

    asked = CloseAnswering(false);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->message, kalvren::test::kOrdersLine + kalvren::test::kQuestion);
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_EQ(m_closing->count(), 1);
    EXPECT_FALSE(Processor().IsStarted());
}

} // namespace main_window_peer_test
