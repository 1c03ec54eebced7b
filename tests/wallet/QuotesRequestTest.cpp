#include "wallet/QuotesRequest.h"

#include "currency/CurrencyCatalogue.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Reading the two services' answers into market data, and the addresses asked.
namespace quotes_request_test {

using kalvren::core::api::CurrencyUnit;

CurrencyUnit Unit(const char* code) { return *kalvren::core::GetCurrencyUnitFromCode(code); }

MarketInfo Parse(QuotesRequest& request, const QByteArray& body, bool* result = nullptr)
{
    QJsonDocument document = QJsonDocument::fromJson(body);
    MarketInfo info;
    const bool parsed = request.fillMarketInfo(&document, info);
    if (result)
        *result = parsed;
    return info;
}

TEST(QuotesRequestTest, PrimaryAnswers)
{
    QNetworkAccessManager network;
    QuotesRequestCoinGecko request(&network, Unit("BTC"), QuotesServices());
    struct Case {
        const char* name;
        const char* body;
        bool result;
        double marketCap;
        double volume;
        double lastPrice;
        QVector<double> prices;
    };
    const Case cases[] = {
        { "all three lists",
            R"({"prices": [[1, 1.0], [2, 2.0]], "market_caps": [[1, 5], [2, 6]], "total_volumes": [[2, 7]]})", true, 6, 7,
            2, { 1, 2 } },
        { "a market cap of 0", R"({"prices": [[1, 3]], "market_caps": [[1, 0]], "total_volumes": [[1, 0]]})", true, 0,
            0, 3, { 3 } },
        { "empty prices", R"({"prices": [], "market_caps": [[1, 5]], "total_volumes": [[1, 7]]})", true, 5, 7, -1, {} },
        { "lists missing or empty", R"({"prices": [[1, 4]], "market_caps": []})", true, -1, -1, 4, { 4 } },
        { "entries that are no pair read 0", R"({"prices": [7, [1], [1, "x"], [1, 8]]})", true, -1, -1, 8,
            { 0, 0, 0, 8 } },
        { "an error object", R"({"error": "coin not found"})", false, -1, -1, -1, {} },
        { "prices of another type", R"({"prices": {"a": 1}})", false, -1, -1, -1, {} },
        { "not JSON", "<html>Bad gateway</html>", false, -1, -1, -1, {} },
        { "a list, not an object", "[1, 2]", false, -1, -1, -1, {} },
        { "empty", "", false, -1, -1, -1, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool result = !c.result;
        const MarketInfo info = Parse(request, c.body, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(info.market_cap, c.marketCap);
        EXPECT_EQ(info.volume, c.volume);
        EXPECT_EQ(info.last_price, c.lastPrice);
        EXPECT_EQ(info.prices, c.prices);
    }
}

TEST(QuotesRequestTest, AlternateAnswersCarryPricesOnlyAndAreNeverValid)
{
    QNetworkAccessManager network;
    QuotesRequestYahoo request(&network, Unit("ETH"), QuotesServices());
    bool result = false;
    const MarketInfo info = Parse(request,
        R"({"spark": {"result": {"response": {"indicators": {"quote": {"close": [10.5, 11.5]}}}}}})", &result);
    EXPECT_TRUE(result);
    EXPECT_EQ(info.prices, (QVector<double> { 10.5, 11.5 }));
    EXPECT_EQ(info.last_price, 11.5);
    EXPECT_EQ(info.market_cap, -1);
    EXPECT_FALSE(info.IsValid());

    for (const char* body :
        { R"({"spark": {"result": []}})", "not json", R"({"spark": {"result": {"response": {}}}})" }) {
        SCOPED_TRACE(body);
        const MarketInfo nothing = Parse(request, body, &result);
        EXPECT_TRUE(result);
        EXPECT_TRUE(nothing.prices.isEmpty());
        EXPECT_EQ(nothing.last_price, -1);
    }
}

TEST(QuotesRequestTest, Validity)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double marketCap;
        double volume;
        double lastPrice;
        QVector<double> prices;
        bool valid;
    };
    const Case cases[] = {
        { 0, 0, 0, { 0 }, true },
        { 6, 7, 2, { 1, 2 }, true },
        { 6, 7, 2, {}, false },
        { -1, 7, 2, { 2 }, false },
        { 6, -1, 2, { 2 }, false },
        { 6, 7, -1, { 2 }, false },
        { nan, 7, 2, { 2 }, false },
        { 6, nan, 2, { 2 }, false },
        { 6, 7, nan, { 2 }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ((MarketInfo { c.marketCap, c.volume, c.lastPrice, c.prices }.IsValid()), c.valid)
            << c.marketCap << " " << c.volume << " " << c.lastPrice << " " << c.prices.size();
    EXPECT_FALSE(MarketInfo().IsValid());
}

TEST(QuotesRequestTest, AddressesFollowTheCurrency)
{
    QNetworkAccessManager network;
    QuotesServices services;
    services.primary = QUrl(QStringLiteral("https://quotes.test:8443"));
    services.alternate = QUrl(QStringLiteral("https://alternate.test"));
    struct Case {
        const char* code;
        const char* primary;
        const char* alternate;
    };
    const Case cases[] = {
        { "BTC", "https://quotes.test:8443/api/v3/coins/bitcoin/market_chart?vs_currency=usd&days=1",
            "https://alternate.test/v7/finance/spark?symbols=BTC-USD&range=1d&interval=5m&indicators=close&"
            "includeTimestamps=false" },
        { "USDT", "https://quotes.test:8443/api/v3/coins/tether/market_chart?vs_currency=usd&days=1",
            "https://alternate.test/v7/finance/spark?symbols=USDT-USD&range=1d&interval=5m&indicators=close&"
            "includeTimestamps=false" },
        // A currency the services do not name.
        { "QOV", "https://quotes.test:8443/api/v3/coins//market_chart?vs_currency=usd&days=1",
            "https://alternate.test/v7/finance/spark?symbols=&range=1d&interval=5m&indicators=close&"
            "includeTimestamps=false" },
    };
    for (const auto& c : cases) {
        QNetworkRequest primary;
        createQuotesRequest(&network, Unit(c.code), services)->setRequestParams(&primary);
        EXPECT_EQ(primary.url().toString(), QLatin1String(c.primary));
        QNetworkRequest alternate;
        createAlterQuotesRequest(&network, Unit(c.code), services)->setRequestParams(&alternate);
        EXPECT_EQ(alternate.url().toString(), QLatin1String(c.alternate));
    }
}

} // namespace quotes_request_test
