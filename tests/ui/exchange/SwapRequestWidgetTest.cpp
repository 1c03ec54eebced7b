/*
 * Drives the popup that asks the user to accept or decline swap requests. Orders go in through
 * NewOrderAccept() and wait their turn; a button press or the popup's timer settles the one on
 * show and brings up the next, and the popup hides once none is left. The fixture turns the
 * decision signals into strings, so a test can compare what was decided and in which order. The
 * last two tests cover the popup's size and its look over a window.
 */
#include "exchange/SwapRequestWidget.h"

#include "support/EventLoop.h"
#include "support/Screenshot.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <string>
#include <utility>
#include <vector>

namespace swap_request_widget_test {

using namespace std::chrono_literals;
using kalvren::orderservice::order::Order;
using kalvren::test::SpinUntil;

// Alpha is always bitcoin and beta always ether here, so a test that needs other currencies
// changes the order afterwards.
Order Request(const std::string& id, const std::string& alphaAmount, const std::string& betaAmount)
{
    Order order;
    order.id = id;
    order.alpha_asset.name = "BTC";
    order.alpha_asset.nominal_amount = alphaAmount;
    order.alpha_asset.ledger.name = "Bitcoin";
    order.beta_asset.name = "ETH";
    order.beta_asset.nominal_amount = betaAmount;
    order.beta_asset.ledger.name = "Ethereum";
    return order;
}

// The popup over a main window, as the main window makes it, with every decision recorded.
class SwapRequestWidgetTest : public kalvren::test::ScreenTest {
protected:
    SwapRequestWidgetTest()
    {
        // A hidden widget gets its resize event only when it is shown, so the filter installed
        // below still sees this size once a test calls window.show().
        window.resize(1000, 700);
        popup = new SwapRequestWidget(&window);
        window.installEventFilter(popup);
        QObject::connect(popup, &SwapRequestWidget::AcceptedDecision,
            [this](const Order& order, const std::string& taker) { decisions.push_back("accept " + order.id + " " + taker); });
        QObject::connect(popup, &SwapRequestWidget::DeclinedDecision,
            [this](const Order& order) { decisions.push_back("decline " + order.id); });
    }

    QString Text(const char* name) const { return popup->findChild<QLabel*>(name)->text(); }
    void Click(const char* name) { QTest::mouseClick(popup->findChild<QPushButton*>(name), Qt::LeftButton); }
    // No name is given, so this finds the first QTimer among the popup's children; a second timer
    // there would make the result ambiguous.
    QTimer* DecisionTimer() const { return popup->findChild<QTimer*>(); }

    QWidget window;
    SwapRequestWidget* popup;
    std::vector<std::string> decisions;
};

TEST_F(SwapRequestWidgetTest, RequestsAreAnsweredOneByOneInArrivalOrder)
{
    window.show();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(popup->size(), window.size());
    popup->NewOrderAccept(Request("first", "0.01", "0.5"), "taker-1");
    popup->NewOrderAccept(Request("second", "0.02", "1"), "taker-2");
    popup->NewOrderAccept(Request("third", "0.03", "1.5"), "taker-3");
    EXPECT_TRUE(popup->isVisible());
    // What the user spends is the order's beta side, what the user gets its alpha side.
    EXPECT_EQ(Text("spendCount"), "0.5");
    EXPECT_EQ(Text("getCount"), "0.01");
    EXPECT_EQ(Text("spendCurName"), "ETH");
    EXPECT_EQ(Text("getCurName"), "BTC");

    Click("btnAccept");
    EXPECT_EQ(Text("getCount"), "0.02");
    Click("btnReject");
    EXPECT_EQ(Text("getCount"), "0.03");
    EXPECT_TRUE(DecisionTimer()->isActive());
    Click("closeBtn");
    EXPECT_EQ(decisions, (std::vector<std::string> { "accept first taker-1", "decline second" }))
        << "closing drops the request without a decision";
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(DecisionTimer()->isActive());
}

// Each amount stands beside its own currency's code, whatever chain the order's ledgers name.
TEST_F(SwapRequestWidgetTest, EachAmountIsNamedByItsOwnCurrency)
{
    window.show();
    Order order = Request("first", "0.5", "0.01");
    // Alpha becomes 0.5 ETH and beta 0.01 BTC, so a popup that took the code from the ledger or
    // from a fixed side would show the wrong one.
    std::swap(order.alpha_asset.name, order.beta_asset.name);
    // An order whose ledgers both name the Ether chain, as a book may send it.
    order.alpha_asset.ledger.name = "Ethereum";
    order.beta_asset.ledger.name = "Ethereum";
    popup->NewOrderAccept(order, "taker-1");
    EXPECT_EQ(Text("spendCount"), "0.01");
    EXPECT_EQ(Text("spendCurName"), "BTC");
    EXPECT_EQ(Text("getCount"), "0.5");
    EXPECT_EQ(Text("getCurName"), "ETH");
}

// Nobody answered: the swap must not start on the user's behalf.
TEST_F(SwapRequestWidgetTest, ARequestLeftUnansweredIsDeclined)
{
    QTimer* timer = DecisionTimer();
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->interval(), 15000);
    EXPECT_TRUE(timer->isSingleShot());
    // Shortened only after the real interval was checked, and before the first request, because a
    // request starts the timer with the interval set at that time.
    timer->setInterval(100);
    window.show();
    popup->NewOrderAccept(Request("first", "0.01", "0.5"), "taker-1");
    popup->NewOrderAccept(Request("second", "0.02", "1"), "taker-2");

    ASSERT_TRUE(SpinUntil([&] { return decisions.size() == 1; }, 5s));
    EXPECT_EQ(decisions[0], "decline first");
    EXPECT_EQ(Text("getCount"), "0.02");
    EXPECT_TRUE(timer->isActive()) << "the next request gets its own time";
    // A single-shot timer stops when it fires, so a running one with more than half of its 100 ms
    // left was started anew for the second request.
    EXPECT_GT(timer->remainingTime(), 50);
    ASSERT_TRUE(SpinUntil([&] { return decisions.size() == 2; }, 5s));
    EXPECT_EQ(decisions[1], "decline second");
    EXPECT_FALSE(popup->isVisible());
}

TEST_F(SwapRequestWidgetTest, ThePopupKeepsTheWindowsSizeWhileHidden)
{
    window.show();
    // The popup is hidden and gets no call of its own here; it learns the new size through the
    // event filter on the window.
    window.resize(800, 600);
    EXPECT_EQ(popup->size(), QSize(800, 600));
    EXPECT_FALSE(popup->isVisible());
}

// The user sees the request's amounts and names with their captions, and no text the popup
// cannot fill: a request carries no fee.
TEST_F(SwapRequestWidgetTest, ScreenshotOfARequestOverTheWindow)
{
    window.setObjectName("mainWindow");
    // The object name in the selector keeps the background on the window itself instead of passing
    // it on to the label and the popup.
    window.setStyleSheet("QWidget#mainWindow { background-color: #2e3136; }");
    // Made before window.show(), which shows it along with the window; a child added later would
    // need a show() of its own.
    auto* page = new QLabel("Markets", &window);
    page->setStyleSheet("color: #ffffff; font-size: 24px;");
    page->move(40, 40);
    window.show();
    popup->NewOrderAccept(Request("first", "0.015", "0.5"), "taker-1");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QStringList shown;
    for (const QLabel* label : popup->findChildren<QLabel*>()) {
        if (label->isVisible())
            shown << label->text();
    }
    // Sorting makes the comparison independent of the order in which the popup creates its labels.
    shown.sort();
    EXPECT_EQ(shown.join(" | ").toStdString(), "- | 0.015 | 0.5 | BTC | ETH | Get: | Rate: | SWAP REQUEST | Spend:");
    kalvren::test::ExpectScreenshot(window, "swap-request", 0.01);
}

} // namespace swap_request_widget_test
