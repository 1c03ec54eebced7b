/*
 * Clicks the buttons of two exchange screens and checks which page shows, which button is checked
 * and what the screens look like. The wallet is built once for the suite and shared, while each
 * test gets its own quotes manager and informer from the fixture and makes its own screen over
 * them. Clicks go in through QTest, and results are read from the child widgets by object name, so
 * those names are part of what the tests rely on. Screenshots are taken once the window is
 * exposed.
 */
#include "exchange/ExchangePageWidget.h"
#include "exchange/QuickSwapPageWidget.h"

#include "exchange/ExchangeMarketPage.h"
#include "exchange/ExchangeTradePage.h"
#include "informer/Informer.h"
#include "keys/KeyGenerator.h"
#include "support/EventLoop.h"
#include "support/Screenshot.h"
#include "ui/exchange/ServerlessWallet.h"
#include "wallet/QuotesManager.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <memory>

namespace exchange_page_widget_test {

// The exchange screen and the quick swap screen over one wallet with the standard accounts and
// no servers; the quotes manager asks a closed loopback port, so no quote ever comes.
class ExchangePageWidgetTest : public kalvren::test::ScreenTest {
public:
    static void SetUpTestSuite()
    {
        // This static method hides the one of ScreenTest, so the base's set-up runs only because
        // it is called here.
        ScreenTest::SetUpTestSuite();
        // The entropy is a fixed run of 16 equal bytes, so it is the same on each run. A failed
        // assertion leaves the method at once, and serverless then stays null.
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x61)));
        serverless = std::make_unique<kalvren::test::ServerlessWallet>("exchange-screen-test.db");
    }
    static void TearDownTestSuite() { serverless.reset(); }

protected:
    static QuotesServices ClosedQuotes()
    {
        QuotesServices services;
        services.primary = QUrl("https://127.0.0.1:9");
        return services;
    }

    // Shared by the tests of the suite and released in TearDownTestSuite. The screens hold plain
    // pointers into it, so they must be gone by then; here they are locals of the test bodies.
    static inline std::unique_ptr<kalvren::test::ServerlessWallet> serverless;
    QuotesManager quotes { ClosedQuotes() };
    Informer informer;
};

// The trade page is made at its first showing, once: a second showing finds the same page.
TEST_F(ExchangePageWidgetTest, TheButtonsSwitchBetweenMarketsAndTrade)
{
    ExchangePageWidget screen(&serverless->wallet, &quotes, &informer);
    auto* markets = screen.findChild<QPushButton*>("btnMarkets");
    auto* trade = screen.findChild<QPushButton*>("btnTrade");
    const auto* stack = screen.findChild<QStackedWidget*>();
    const auto shown = [&] { return stack->currentWidget(); };
    EXPECT_EQ(shown(), screen.GetMarketPage());
    EXPECT_TRUE(markets->isChecked());
    EXPECT_EQ(screen.GetActivePage(), ExchangePageWidget::Markets);
    EXPECT_EQ(screen.GetTradePage(), nullptr);
    EXPECT_EQ(screen.findChild<ExchangeTradePage*>(), nullptr);

    const struct {
        QPushButton* button;
        ExchangePageWidget::ExchangePageType type;
    } clicks[] = {
        { markets, ExchangePageWidget::Markets },
        { trade, ExchangePageWidget::Trade },
        { trade, ExchangePageWidget::Trade },
        { markets, ExchangePageWidget::Markets },
        { trade, ExchangePageWidget::Trade },
    };
    // Stays null through the first click, which goes to the markets, and takes the page at the
    // first click on the trade button. From then on the later clicks are compared with that same
    // page.
    QPointer<ExchangeTradePage> made;
    for (const auto& click : clicks) {
        QTest::mouseClick(click.button, Qt::LeftButton);
        if (made.isNull())
            made = screen.GetTradePage();
        // The two pages are of different classes, so one branch is cast to QWidget* to give the
        // conditional a common type.
        EXPECT_EQ(shown(), click.type == ExchangePageWidget::Markets ? static_cast<QWidget*>(screen.GetMarketPage()) : made.data());
        EXPECT_EQ(screen.GetActivePage(), click.type);
        EXPECT_TRUE(click.button->isChecked());
        EXPECT_EQ(markets->isChecked(), click.button == markets) << "one button is checked at a time";
    }
    ASSERT_FALSE(made.isNull());
    EXPECT_EQ(screen.GetTradePage(), made.data());
    // Three clicks on the trade button leave one trade page and two widgets in the stack, so
    // showing it again adds nothing.
    EXPECT_EQ(screen.findChildren<ExchangeTradePage*>().size(), 1);
    EXPECT_EQ(stack->count(), 2);
}

TEST_F(ExchangePageWidgetTest, ScreenshotOfTheTradeTab)
{
    ExchangePageWidget screen(&serverless->wallet, &quotes, &informer);
    screen.resize(900, 650);
    QTest::mouseClick(screen.findChild<QPushButton*>("btnTrade"), Qt::LeftButton);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    kalvren::test::ExpectScreenshot(screen, "trade", 0.05);
    QTest::mouseClick(screen.findChild<QPushButton*>("btnMarkets"), Qt::LeftButton);
    kalvren::test::ExpectScreenshot(screen, "markets", 0.05);
}

// A placeholder: its button does nothing and it shows no data.
TEST_F(ExchangePageWidgetTest, ScreenshotOfTheQuickSwapPageWhoseButtonDoesNothing)
{
    QuickSwapPageWidget page(&serverless->wallet);
    page.resize(741, 549);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Collects each label as name=text. Comparing two such lists shows a changed, added or removed
    // label without naming it.
    const auto texts = [&] {
        QStringList all;
        for (const QLabel* label : page.findChildren<QLabel*>())
            all << label->objectName() + "=" + label->text();
        return all;
    };
    const QStringList before = texts();
    EXPECT_TRUE(before.contains("label_2=Avialable:"));
    EXPECT_TRUE(before.contains("rateLabel=-"));
    QTest::mouseClick(page.findChild<QPushButton*>("btnAccept"), Qt::LeftButton);
    // Gives work queued by the click time to run; compared at once, the texts could miss a delayed
    // change.
    kalvren::test::Spin(std::chrono::milliseconds(30));
    EXPECT_EQ(texts(), before);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    kalvren::test::ExpectScreenshot(page, "quick-swap", 0.05);
}

} // namespace exchange_page_widget_test
