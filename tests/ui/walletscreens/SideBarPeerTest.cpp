#include "ui/walletscreens/CardFixture.h"

#include "accounts/BitcoinAccount.h"
#include "accounts/EthereumAccount.h"
#include "currency/AmountText.h"
#include "exchange/PairPicker.h"
#include "support/ChainScenes.h"
#include "support/ElectrumServer.h"
#include "support/Ganache.h"
#include "support/WalletPeers.h"
#include "wallet/Wallet.h"
#include "walletscreens/QuotesViewWIdget.h"
#include "walletscreens/SideBar.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <memory>

// The side bar over a wallet on real peers whose addresses have each been paid once before the
// wallet is made; the quotes come from the local quotes service.
namespace side_bar_peer_test {

using namespace std::chrono_literals;
using kalvren::test::SpinUntil;
using kalvren::test::TestQuotesServer;

constexpr std::uint64_t kSatoshiPaid = 50000000;
const uint256_t kWeiPaid("1000000000000000000");
constexpr std::uint64_t kTokenUnitsPaid = 2500000;

class SideBarPeerTest : public kalvren::test::CardFixture {
public:
    static void SetUpTestSuite()
    {
        CardFixture::SetUpTestSuite();
        kalvren::BitcoinAccount::RegisterMetaTypes();
        kalvren::EthereumAccount::RegisterMetaTypes();

        peers = std::make_unique<kalvren::test::WalletPeers>(
            kalvren::test::WalletPeers::Payments { kSatoshiPaid, kWeiPaid, kTokenUnitsPaid });
        // The timers stay quiet: balances come from the first refresh and the refresh button.
        configurator = std::make_unique<kalvren::test::FixedConfigurator>(kalvren::config::Config(nlohmann::json {
            { "common",
                { { "net-type", "testnet" }, { "update-balance-interval-ms", 3600000 },
                    { "update-network-fee-interval-ms", 3600000 } } },
            { "testnet", { { "database-name", "side-bar-peer-test.db" }, { "servers", peers->Servers() } } },
        }));
    }

    static void TearDownTestSuite()
    {
        configurator.reset();
        peers.reset();
    }

protected:
    SideBarPeerTest()
    {
        wallet_ = std::make_unique<kalvren::Wallet>(
            configurator.get(), nullptr, kalvren::test::WalletPeers::RegtestSurroundings());
    }
    ~SideBarPeerTest() override
    {
        delete bar_;
        wallet_.reset();
    }

    void SetUp() override
    {
        CardFixture::SetUp();
        window_.resize(300, 877);
        bar_ = new SideBar(wallet_.get(), &quotes_, &informer_, &window_);
        window_.layout()->setContentsMargins(0, 0, 0, 0);
        window_.layout()->addWidget(bar_);
        wallet_->OnGuiSetupComplete();
    }

    QString Balance(int card) const { return Child<QLabel>(*bar_->GetCards().at(card), "labelBalance")->text(); }
    QString Balances() const { return Balance(0) + " " + Balance(1) + " " + Balance(2); }
    // The card shows a balance its server announced in this run, not one kept from an earlier one.
    bool Answered(int card) const
    {
        return Balance(card) != "..."
            && !Child<QLabel>(*bar_->GetCards().at(card), "labelLastKnown")->isVisibleTo(bar_->GetCards().at(card));
    }
    bool AllAnswered() const { return Answered(0) && Answered(1) && Answered(2); }

    static std::unique_ptr<kalvren::test::WalletPeers> peers;
    static std::unique_ptr<kalvren::test::FixedConfigurator> configurator;

    std::unique_ptr<kalvren::Wallet> wallet_;
    SideBar* bar_ = nullptr;
};

std::unique_ptr<kalvren::test::WalletPeers> SideBarPeerTest::peers;
std::unique_ptr<kalvren::test::FixedConfigurator> SideBarPeerTest::configurator;

// Both modes as the user sees them: the balances the chains hold, then each currency's day of
// prices from the quotes service.
TEST_F(SideBarPeerTest, ScreenshotsOfBothModesWithTheChainsBalances)
{
    ASSERT_TRUE(SpinUntil([&] { return Balances() == "0.5 1 2.5" && AllAnswered(); }, 90s)) << Balances().toStdString();
    kalvren::test::Spin(200ms);
    kalvren::test::ExpectScreenshot(*bar_, "wallet", 0.03);

    const struct {
        const char* code;
        std::vector<double> prices;
        double marketCap;
        double volume;
        const char* price;
    } quotes[] = {
        { "BTC", { 42000, 42650.5, 41800, 42980.25, 43120.75 }, 842000000000, 21500000000, "43120.75" },
        { "ETH", { 2300, 2290.4, 2255.9, 2240, 2211.12 }, 266000000000, 9800000000, "2211.12" },
        { "USDT", { 1.0001, 0.9998, 1.0002, 1.0 }, 91000000000, 38000000000, "1.00" },
    };
    for (const auto& each : quotes) {
        // One answer at a time, so that each currency gets its own.
        quotesServer_.Script({ TestQuotesServer::Valid(each.prices, each.marketCap, each.volume) });
        quotes_.update(Unit(each.code));
        ASSERT_TRUE(SpinUntil([&] { return quotes_.GetCachedMarketInfo(Unit(each.code)).has_value(); }, 20s))
            << each.code;
    }
    QTest::mouseClick(Child<QPushButton>(*bar_, "btnQuotes"), Qt::LeftButton);
    // The layouts follow the new lower areas in the next turns of the event loop.
    kalvren::test::Spin(200ms);
    for (int card = 0; card < 3; ++card) {
        EXPECT_EQ(Balance(card), quotes[card].price);
        const auto* chart = bar_->GetCards().at(card)->findChild<QuotesViewWIdget*>();
        ASSERT_TRUE(chart);
        EXPECT_EQ(chart->GetChart()->graph(0)->dataCount(), int(quotes[card].prices.size()));
    }
    kalvren::test::ExpectScreenshot(*bar_, "quotes", 0.05);

    QTest::mouseClick(Child<QPushButton>(*bar_, "buttonWallet"), Qt::LeftButton);
    EXPECT_EQ(Balances(), "0.5 1 2.5");
}

// The refresh button asks the chain: Ether paid after the first refresh shows once it is
// clicked (the wallet's own balance timer waits an hour).
TEST_F(SideBarPeerTest, TheRefreshButtonShowsWhatTheChainHoldsNow)
{
    ASSERT_TRUE(SpinUntil([&] { return Answered(1); }, 90s));
    const auto before = kalvren::core::ParseDecimal(Balance(1).toStdString());
    ASSERT_TRUE(before);
    kalvren::test::ChainScenes(peers->Ethereum().Node())
        .Send(kalvren::test::Ganache::AccountAddress(8), peers->EtherAddress(), kWeiPaid / 4);
    kalvren::test::Spin(1s);
    EXPECT_EQ(kalvren::core::ParseDecimal(Balance(1).toStdString()), before);

    QTest::mouseClick(Child<QPushButton>(*bar_->GetCards().at(1), "updateBalanceButton"), Qt::LeftButton);
    const QString expected = QString::fromStdString(kalvren::core::FormatDecimal(*before + float100_t("0.25"), 6));
    EXPECT_TRUE(SpinUntil([&] { return Balance(1) == expected; }, 30s))
        << Balance(1).toStdString() << " not " << expected.toStdString();
}

// While the Electrum server cannot be reached the Bitcoin card keeps its balance marked as the
// last known one, naming the server in its tool tip; once the server answers again the mark
// goes.
TEST_F(SideBarPeerTest, ABalanceFromAServerOutOfReachIsMarkedLastKnownScreenshot)
{
    ASSERT_TRUE(SpinUntil([&] { return Balance(0) == "0.5" && AllAnswered(); }, 90s)) << Balances().toStdString();
    CurWalletWidget* card = bar_->GetCards().at(0);
    auto* balance = Child<QLabel>(*card, "labelBalance");
    auto* mark = Child<QLabel>(*card, "labelLastKnown");
    ASSERT_TRUE(mark);
    const QString allPlaces = balance->toolTip();
    EXPECT_FALSE(mark->isVisibleTo(card));

    kalvren::test::ElectrumServer& electrum = peers->Bitcoin().Electrum();
    electrum.Kill();
    ASSERT_TRUE(SpinUntil([&] { return mark->isVisibleTo(card); }, 60s)) << "the card shows no outage";
    EXPECT_EQ(mark->text(), "last known");
    EXPECT_EQ(Balance(0), "0.5");
    EXPECT_EQ(balance->toolTip(),
        QStringLiteral("Last known balance: %1 BTC. Bitcoin server 127.0.0.1:%2 cannot be reached")
            .arg(allPlaces)
            .arg(electrum.Port()));
    // The other accounts' server is reachable: their cards stay as they were.
    EXPECT_FALSE(Child<QLabel>(*bar_->GetCards().at(1), "labelLastKnown")->isVisibleTo(bar_));
    kalvren::test::TurnEventLoop();
    kalvren::test::ExpectScreenshot(*bar_, "unreachable", 0.03);

    electrum.Start();
    wallet_->RetryUnreachableServersNow();
    ASSERT_TRUE(SpinUntil([&] { return !mark->isVisibleTo(card); }, 60s)) << "the mark stays after the return";
    EXPECT_EQ(balance->toolTip(), allPlaces);
    kalvren::test::TurnEventLoop();
    kalvren::test::ExpectScreenshot(*bar_, "reachable-again", 0.03);
}

// The exchange pages' network fees of a pair with a chain whose server cannot be reached are not
// shown as if known: the labels empty for the outage, as before the fees came; once the server
// answers again the fees are shown again.
TEST_F(SideBarPeerTest, ThePairsFeeFromAServerOutOfReachIsNotShown)
{
    QComboBox left(&window_);
    QComboBox right(&window_);
    QWidget leftIcon(&window_);
    QWidget rightIcon(&window_);
    QWidget arrow(&window_);
    QLabel spendFee(&window_);
    QLabel receiveFee(&window_);
    kalvren::exchange::PairPicker picker(wallet_.get(),
        { &left, &right, &leftIcon, &rightIcon, &arrow, &spendFee, &receiveFee },
        kalvren::exchange::PairPicker::LeftRefresh::NetworkFee, &window_);
    picker.Start();
    ASSERT_EQ(picker.GetPair().first.code, "BTC");
    ASSERT_EQ(picker.GetPair().second.code, "ETH");
    ASSERT_TRUE(SpinUntil([&] { return spendFee.text().endsWith(" BTC") && receiveFee.text().endsWith(" ETH"); }, 60s))
        << spendFee.text().toStdString() << " / " << receiveFee.text().toStdString();
    const QString bitcoinFee = spendFee.text();

    kalvren::test::ElectrumServer& electrum = peers->Bitcoin().Electrum();
    electrum.Kill();
    ASSERT_TRUE(SpinUntil([&] { return wallet_->AccountServerUnreachable(*wallet_->GetAccounts().at(0)); }, 60s));
    kalvren::test::TurnEventLoop();
    EXPECT_EQ(spendFee.text(), "") << "a fee the server can no longer tell is shown as known";
    EXPECT_EQ(receiveFee.text(), "") << "the pair's fees are shown half known";

    electrum.Start();
    wallet_->RetryUnreachableServersNow();
    ASSERT_TRUE(SpinUntil([&] { return spendFee.text() == bitcoinFee; }, 60s)) << spendFee.text().toStdString();
}

} // namespace side_bar_peer_test
