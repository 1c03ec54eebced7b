#include "ui/walletscreens/CardFixture.h"

#include "walletscreens/QuotesControlWidget.h"
#include "walletscreens/QuotesViewWIdget.h"

#include <qcustomplot.h>

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <limits>

namespace quote_cards_test {

using namespace std::chrono_literals;
using kalvren::test::SpinUntil;
using kalvren::test::TestQuotesServer;

class QuoteCardsTest : public kalvren::test::CardFixture {
protected:
    // An expanded card for `code`, shown in the window.
    QuotesViewWIdget* MakeView(const char* code)
    {
        auto* view = new QuotesViewWIdget(Unit(code), &quotes_, &window_);
        window_.layout()->addWidget(view);
        return view;
    }

    static QString Text(const QWidget& view, const char* label) { return Child<QLabel>(view, label)->text(); }
    static QVector<double> Values(const QuotesViewWIdget& view)
    {
        QVector<double> values;
        for (const auto& point : *view.GetChart()->graph(0)->data())
            values.push_back(point.value);
        return values;
    }
    static QTimer* Timer(const QuotesViewWIdget& view, int interval)
    {
        for (QTimer* timer : view.findChildren<QTimer*>()) {
            if (timer->interval() == interval)
                return timer;
        }
        ADD_FAILURE() << "no timer of " << interval << " ms";
        return nullptr;
    }
    static bool Refreshing(const QuotesViewWIdget& view) { return Timer(view, QuotesViewWIdget::kRefreshMs)->isActive(); }
    static bool Retrying(const QuotesViewWIdget& view) { return Timer(view, QuotesViewWIdget::kRetryMs)->isActive(); }
};

// A day of prices from the local HTTPS quotes service: the card asks for its currency as it is
// made, draws the series, and shows the change, the market cap and the volume.
TEST_F(QuoteCardsTest, ScreenshotChartIsDrawnFromTheQuotesServersAnswer)
{
    quotesServer_.Script({ TestQuotesServer::Valid({ 100, 103.5, 104, 99, 101, 97.25, 95 }, 1234567890.6, 98765.4) });
    QuotesViewWIdget* view = MakeView("BTC");
    EXPECT_EQ(Text(*view, "labelCurCode"), "[BTC]");
    ASSERT_TRUE(SpinUntil([&] { return !Values(*view).isEmpty(); }, 20s));
    ASSERT_EQ(quotesServer_.Requests().size(), 1u);
    EXPECT_EQ(quotesServer_.Requests().at(0), "/api/v3/coins/bitcoin/market_chart?vs_currency=usd&days=1");

    EXPECT_EQ(Values(*view), (QVector<double> { 100, 103.5, 104, 99, 101, 97.25, 95 }));
    const QCustomPlot& chart = *view->GetChart();
    EXPECT_EQ(chart.graph(0)->data()->begin()->key, 1);
    EXPECT_EQ((chart.graph(0)->data()->end() - 1)->key, 7);
    EXPECT_EQ(chart.xAxis->range(), QCPRange(1, 7));
    EXPECT_EQ(chart.yAxis->range(), QCPRange(95, 104));
    EXPECT_EQ(Text(*view, "labelMCap"), "$ 1,234,567,891");
    EXPECT_EQ(Text(*view, "labelVol"), "$ 98,765");
    EXPECT_EQ(Text(*view, "labelPercent"), "5.00%");
    EXPECT_TRUE(Child(*view, "labelPercent")->styleSheet().contains("#e83232"));
    EXPECT_TRUE(Child(*view, "widgetTriangle")->styleSheet().contains("quotes-triangle-red.svg"));
    EXPECT_TRUE(Refreshing(*view));
    EXPECT_FALSE(Retrying(*view));
    // On the side bar's colour, where the card lives.
    window_.setStyleSheet("background-color: #272A2D");
    kalvren::test::ExpectScreenshot(*view, "chart", 0.05);

    // Each card asks for itself.
    MakeView("BTC");
    EXPECT_TRUE(SpinUntil([&] { return quotesServer_.Requests().size() == 2; }, 20s));
}

// What each announced answer shows. Answers that are not valid, or are another currency's,
// leave the card as it was and start no refresh.
TEST_F(QuoteCardsTest, AnswersAndWhatTheCardShows)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        const char* code;
        MarketInfo info;
        bool shown;
        const char* percent;
        bool falling;
        const char* marketCap;
        const char* volume;
    } cases[] = {
        { "rising", "ETH", Market({ 100, 90, 110 }, 2.5e11, 1.25e10), true, "10.00%", false, "$ 250,000,000,000",
            "$ 12,500,000,000" },
        { "falling", "ETH", Market({ 100, 95 }), true, "5.00%", true, "$ 1,000,000,000", "$ 1,000,000" },
        // The change is unknown: shown as such, neither rising nor falling.
        { "one price", "ETH", Market({ 1800.5 }), true, "-", false, "$ 1,000,000,000", "$ 1,000,000" },
        { "first price 0", "ETH", Market({ 0, 5, 7 }), true, "-", false, "$ 1,000,000,000", "$ 1,000,000" },
        { "first price 1e-7", "ETH", Market({ 1e-7, 5 }), true, "-", false, "$ 1,000,000,000", "$ 1,000,000" },
        { "cap and volume 0", "ETH", Market({ 2, 1 }, 0, 0), true, "50.00%", true, "-", "-" },
        { "cap -1", "ETH", Market({ 2, 3 }, -1), false, "", false, "", "" },
        { "volume NaN", "ETH", Market({ 2, 3 }, 5, nan), false, "", false, "", "" },
        { "last price -1", "ETH", [] {
              MarketInfo info = Market({ 2, 3 });
              info.last_price = -1;
              return info;
          }(),
            false, "", false, "", "" },
        { "no prices", "ETH", Market({}), false, "", false, "", "" },
        { "another currency", "BTC", Market({ 100, 50 }), false, "", false, "", "" },
    };
    for (const auto& c : cases) {
        QuotesViewWIdget* view = MakeView("ETH");
        Announce(c.info, Unit(c.code));
        if (!c.shown) {
            EXPECT_TRUE(Values(*view).isEmpty()) << c.what;
            // Nothing known: no change, and no arrow that would tell one.
            EXPECT_EQ(Text(*view, "labelPercent"), "-") << c.what;
            EXPECT_TRUE(Child(*view, "widgetTriangle")->styleSheet().isEmpty()) << c.what;
            EXPECT_EQ(Text(*view, "labelMCap"), "-") << c.what;
            EXPECT_FALSE(Refreshing(*view)) << c.what;
            delete view;
            continue;
        }
        EXPECT_EQ(Values(*view), c.info.prices) << c.what;
        EXPECT_EQ(Text(*view, "labelPercent"), c.percent) << c.what;
        EXPECT_EQ(Text(*view, "labelMCap"), c.marketCap) << c.what;
        EXPECT_EQ(Text(*view, "labelVol"), c.volume) << c.what;
        const bool changeKnown = std::string(c.percent) != "-";
        EXPECT_TRUE(Child(*view, "labelPercent")
                        ->styleSheet()
                        .contains(!changeKnown ? "#a0a0a0" : c.falling ? "#e83232" : "#7ed321"))
            << c.what;
        const QString arrow = Child(*view, "widgetTriangle")->styleSheet();
        EXPECT_TRUE(changeKnown ? arrow.contains(c.falling ? "quotes-triangle-red.svg" : "quotes-triangle-green.svg")
                                : arrow.isEmpty())
            << c.what;
        EXPECT_TRUE(Refreshing(*view)) << c.what;
        delete view;
    }
}

// A flat day (or a single price) would give the chart an empty range, which it refuses,
// keeping the range of the answer before: the card pads the range around the one value.
TEST_F(QuoteCardsTest, AFlatSeriesGetsAPaddedRange)
{
    QuotesViewWIdget* view = MakeView("USDT");
    Announce(Market({ 0.98, 1.02, 0.99 }), Unit("USDT"));
    const QCustomPlot& chart = *view->GetChart();
    EXPECT_EQ(chart.yAxis->range(), QCPRange(0.98, 1.02));
    for (const QVector<double>& prices : { QVector<double> { 1, 1, 1, 1 }, QVector<double> { 0, 0 },
             QVector<double> { 65000 }, QVector<double> { 1e-9, 1e-9 } }) {
        Announce(Market(prices), Unit("USDT"));
        const QCPRange range = chart.yAxis->range();
        EXPECT_LT(range.lower, prices.first()) << prices.first();
        EXPECT_GT(range.upper, prices.first()) << prices.first();
        EXPECT_NEAR(range.center(), prices.first(), 1e-12) << prices.first();
        const QCPRange keys = chart.xAxis->range();
        if (prices.size() == 1) {
            EXPECT_LT(keys.lower, 1);
            EXPECT_GT(keys.upper, 1);
        } else {
            EXPECT_EQ(keys, QCPRange(1, prices.size()));
        }
    }
}

// The service fails as the card is made (here: a page that is not JSON, as a gateway sends
// it): the card asks again after a while instead of staying empty until it is made again.
TEST_F(QuoteCardsTest, ACardRetriesAfterAFailedAnswer)
{
    quotesServer_.Script({ TestQuotesServer::NotJson(), TestQuotesServer::ErrorObject(),
        TestQuotesServer::Valid({ 3, 4 }, 10, 20) });
    QuotesViewWIdget* view = MakeView("ETH");
    QTimer* retry = Timer(*view, QuotesViewWIdget::kRetryMs);
    retry->setInterval(100);
    ASSERT_TRUE(SpinUntil([&] { return !Values(*view).isEmpty(); }, 20s)) << quotesServer_.Requests().size();
    EXPECT_EQ(quotesServer_.Requests().size(), 3u);
    EXPECT_EQ(Values(*view), (QVector<double> { 3, 4 }));
    EXPECT_TRUE(Refreshing(*view));
    EXPECT_FALSE(retry->isActive());

    // A later failure keeps what is shown and retries; another currency's failure is not ours.
    retry->setInterval(QuotesViewWIdget::kRetryMs);
    Announce(Market({ 1, 2 }, -1), Unit("BTC"));
    EXPECT_FALSE(retry->isActive());
    Announce(Market({ 1, 2 }, -1), Unit("ETH"));
    EXPECT_TRUE(retry->isActive());
    EXPECT_EQ(Values(*view), (QVector<double> { 3, 4 }));
    EXPECT_EQ(Text(*view, "labelMCap"), "$ 10");
}

TEST_F(QuoteCardsTest, ButtonsSayTheyWereClicked)
{
    QuotesControlWidget collapsed(nullptr);
    QSignalSpy collapsedClicks(&collapsed, &QuotesControlWidget::Clicked);
    EXPECT_EQ(Child<QPushButton>(collapsed, "button")->text(), "...");
    QTest::mouseClick(Child<QPushButton>(collapsed, "button"), Qt::LeftButton);
    EXPECT_EQ(collapsedClicks.size(), 1);

    QuotesViewWIdget* view = MakeView("BTC");
    QSignalSpy viewClicks(view, &QuotesViewWIdget::Clicked);
    QTest::mouseClick(Child<QPushButton>(*view, "button"), Qt::LeftButton);
    EXPECT_EQ(viewClicks.size(), 1);
}

} // namespace quote_cards_test
