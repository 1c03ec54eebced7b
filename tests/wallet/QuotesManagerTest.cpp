#include "wallet/QuotesManager.h"

#include "currency/CurrencyCatalogue.h"
#include "support/DelayRelay.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestQuotesServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

// The quotes manager against a local HTTPS quotes service: every reply is announced, only valid
// ones are cached, and nothing the service does leaves a request unanswered.
namespace quotes_manager_test {

using kalvren::core::api::CurrencyUnit;
using kalvren::test::SpinUntil;
using kalvren::test::TestQuotesServer;

constexpr auto kWait = std::chrono::seconds(20);

CurrencyUnit Unit(const char* code) { return *kalvren::core::GetCurrencyUnitFromCode(code); }

class QuotesManagerTest : public ::testing::Test {
protected:
    QuotesManagerTest()
    {
        QuotesServices services = server.Services();
        services.transferTimeout = std::chrono::milliseconds(2500);
        manager = std::make_unique<QuotesManager>(services);
        QObject::connect(manager.get(), &QuotesManager::QuotesRequestComplete, manager.get(),
            [this](const MarketInfo& info, const CurrencyUnit& unit) { announced.emplace_back(info, unit); });
    }

    // Updates the unit and waits for the announcement.
    MarketInfo UpdateAndWait(const CurrencyUnit& unit)
    {
        const std::size_t before = announced.size();
        manager->update(unit);
        EXPECT_TRUE(SpinUntil([&] { return announced.size() > before; }, kWait));
        return announced.size() > before ? announced.back().first : MarketInfo();
    }

    TestQuotesServer server;
    std::unique_ptr<QuotesManager> manager;
    std::vector<std::pair<MarketInfo, CurrencyUnit>> announced;
};

// The service out of reach for a while: told and logged once as the outage begins, whatever the
// count of updates meanwhile, and once as it ends, with the outage's length and attempts; a price
// never shows as a valid 0 meanwhile.
TEST(QuotesManagerOutageTest, AnOutageIsToldAndLoggedOnceAsItBeginsAndOnceAsItEnds)
{
    const kalvren::test::LogCapture logs(kalvren::log::warning);
    kalvren::test::ManualClock clock;
    TestQuotesServer server;
    kalvren::test::DelayRelay link(static_cast<std::uint16_t>(server.Url().port()));
    QuotesServices services = server.Services();
    services.primary.setPort(link.Port());
    QuotesManager manager(services);
    QStringList told;
    int answers = 0;
    QObject::connect(&manager, &QuotesManager::Notification,
        [&](kalvren::core::api::NotificationType, const QString& text) { told << text; });
    QObject::connect(&manager, &QuotesManager::QuotesRequestComplete, [&](const MarketInfo& info, const CurrencyUnit&) {
        EXPECT_FALSE(info.IsValid() && info.last_price == 0);
        ++answers;
    });

    link.Cut();
    for (int update = 1; update <= 4; ++update) {
        manager.update(Unit("BTC"));
        ASSERT_TRUE(SpinUntil([&] { return answers == update; }, kWait));
        clock.AdvanceSecs(30);
    }
    link.Restore();
    server.Script({ TestQuotesServer::Valid({ 1, 2 }, 6, 7) });
    manager.update(Unit("BTC"));
    ASSERT_TRUE(SpinUntil([&] { return answers == 5; }, kWait));

    // Named as the other servers are, with the port it was given.
    const QString service = QStringLiteral("Quotes service 127.0.0.1:%1").arg(link.Port());
    ASSERT_EQ(told.size(), 2) << told.join(" / ").toStdString();
    EXPECT_TRUE(told[0].startsWith(service + ": ")) << told[0].toStdString();
    EXPECT_EQ(told[1], service + ": reachable again after 2 min, 4 attempts");
    EXPECT_EQ(logs.Lines("swaps.log").size(), 2) << logs.Lines("swaps.log").join('\n').toStdString();
}

TEST_F(QuotesManagerTest, EveryKindOfAnswerIsAnnouncedAndOnlyAValidOneCached)
{
    const CurrencyUnit btc = Unit("BTC");
    EXPECT_FALSE(manager->GetCachedMarketInfo(btc));

    server.Script({ TestQuotesServer::Valid({ 1, 2 }, 6, 7) });
    const MarketInfo valid = UpdateAndWait(btc);
    EXPECT_TRUE(valid.IsValid());
    EXPECT_EQ(valid.prices, (QVector<double> { 1, 2 }));
    EXPECT_EQ(valid.last_price, 2);
    EXPECT_EQ(valid.market_cap, 6);
    EXPECT_EQ(valid.volume, 7);
    EXPECT_EQ(announced.back().second, btc);
    ASSERT_TRUE(manager->GetCachedMarketInfo(btc));
    EXPECT_EQ(manager->GetCachedMarketInfo(btc)->first.prices, valid.prices);

    struct Bad {
        const char* name;
        TestQuotesServer::Reply reply;
        double marketCap;
    };
    const Bad bad[] = {
        { "empty prices", TestQuotesServer::EmptyPrices(), 5 },
        { "not JSON", TestQuotesServer::NotJson(), -1 },
        { "an error object", TestQuotesServer::ErrorObject(), -1 },
        // Ended by the transfer time-out.
        { "silence", TestQuotesServer::Silence(), -1 },
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        server.Script({ b.reply });
        const MarketInfo info = UpdateAndWait(btc);
        EXPECT_FALSE(info.IsValid());
        EXPECT_TRUE(info.prices.isEmpty());
        EXPECT_EQ(info.last_price, -1);
        EXPECT_EQ(info.market_cap, b.marketCap);
        EXPECT_EQ(announced.back().second, btc);
        // The last valid answer stays.
        ASSERT_TRUE(manager->GetCachedMarketInfo(btc));
        EXPECT_EQ(manager->GetCachedMarketInfo(btc)->first.prices, valid.prices);
    }
    EXPECT_EQ(announced.size(), 5u);

    const std::string path = "/api/v3/coins/bitcoin/market_chart?vs_currency=usd&days=1";
    EXPECT_EQ(server.Requests(), std::vector<std::string>(5, path));
    EXPECT_EQ(server.AcceptHeaders(), std::vector<std::string>(5, "application/json"));
}

TEST_F(QuotesManagerTest, AnAnswerAbove16MiBIsRefused)
{
    server.Script({ TestQuotesServer::Oversized() });
    const MarketInfo info = UpdateAndWait(Unit("ETH"));
    EXPECT_FALSE(info.IsValid());
    EXPECT_TRUE(info.prices.isEmpty());
    EXPECT_FALSE(manager->GetCachedMarketInfo(Unit("ETH")));
}

TEST_F(QuotesManagerTest, TwoUpdatesInFlightAreBothAnsweredAndTheLastToFinishIsCached)
{
    const CurrencyUnit eth = Unit("ETH");
    server.Script({ TestQuotesServer::Reply { TestQuotesServer::Valid({ 10 }, 1, 1).body, true },
        TestQuotesServer::Valid({ 20 }, 2, 2) });
    manager->update(eth);
    manager->update(eth);
    ASSERT_TRUE(SpinUntil([&] { return announced.size() == 1; }, kWait));
    EXPECT_EQ(announced[0].first.last_price, 20);
    EXPECT_EQ(manager->GetCachedMarketInfo(eth)->first.last_price, 20);

    server.ReleaseHeld();
    ASSERT_TRUE(SpinUntil([&] { return announced.size() == 2; }, kWait));
    EXPECT_EQ(announced[1].first.last_price, 10);
    EXPECT_EQ(announced[1].second, eth);
    EXPECT_EQ(manager->GetCachedMarketInfo(eth)->first.last_price, 10);
}

TEST_F(QuotesManagerTest, TheCacheIsPerCodeAndKeepsTheUnitOfTheFirstAnswer)
{
    CurrencyUnit firstBtc = Unit("BTC");
    CurrencyUnit laterBtc = firstBtc;
    laterBtc.name = QStringLiteral("Bitcoin (renamed)");
    server.Script({ TestQuotesServer::Valid({ 1 }, 1, 1), TestQuotesServer::Valid({ 3 }, 3, 3) });
    UpdateAndWait(firstBtc);
    UpdateAndWait(laterBtc);
    EXPECT_EQ(announced.back().second, laterBtc);

    // Any unit of the code finds the entry.
    const auto cached = manager->GetCachedMarketInfo(Unit("BTC"));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->first.last_price, 3);
    EXPECT_EQ(cached->second, firstBtc);
    EXPECT_FALSE(manager->GetCachedMarketInfo(Unit("USDT")));
}

TEST_F(QuotesManagerTest, AReplyAfterTheManagerIsGoneIsDropped)
{
    server.Script({ TestQuotesServer::Reply { TestQuotesServer::Valid({ 1 }, 1, 1).body, true } });
    manager->update(Unit("BTC"));
    ASSERT_TRUE(SpinUntil([&] { return server.Requests().size() == 1; }, kWait));
    manager.reset();
    server.ReleaseHeld();
    ASSERT_TRUE(SpinUntil([&] { return server.Answered() == 1; }, kWait));
    // Whatever the connection still delivers finds no manager.
    kalvren::test::Spin(std::chrono::milliseconds(100));
    EXPECT_TRUE(announced.empty());
}

TEST_F(QuotesManagerTest, AReplyItDidNotAskForIsFreedAndNotAnnounced)
{
    QNetworkAccessManager other;
    QPointer<QNetworkReply> foreign = other.get(QNetworkRequest(server.Url()));
    manager->replyFinished(foreign);
    EXPECT_TRUE(SpinUntil([&] { return foreign.isNull(); }, kWait));
    EXPECT_TRUE(announced.empty());
}

} // namespace quotes_manager_test
