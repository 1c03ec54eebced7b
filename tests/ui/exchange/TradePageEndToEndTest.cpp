/*
 * Drives one trade through the widgets of a trade page: the test types two amounts, clicks the
 * order button, answers the dialog that opens and follows the order through the order server to a
 * second process. That process accepts, the wallet's approval comes back to it as an event, and
 * the resulting swap has to appear in the page's table. The order of steps matters: the accounts
 * are funded before the wallet is told that its screens are ready, and the dialog's answer is
 * armed before the click that leads to it.
 */
#include "exchange/ExchangeTradePage.h"

#include "accounts/Account.h"
#include "accounts/BitcoinAccount.h"
#include "accounts/EthereumAccount.h"
#include "informer/Informer.h"
#include "keys/KeyGenerator.h"
#include "models/SwapsTableModel.h"
#include "orderservice/OrderServiceClient.h"
#include "support/BcoinRegtest.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/OrderFlow.h"
#include "support/ScreenAnswers.h"
#include "support/Screenshot.h"
#include "support/SwapTestbed.h"
#include "wallet/QuotesManager.h"
#include "wallet/TradingDesk.h"
#include "wallet/Wallet.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// The maker's half of the handshake on the trade page of a wallet in this process, funded on the
// local chains, against a taker that is a client core of its own (support/clientcore) on the
// order-book server program.
namespace trade_page_end_to_end_test {

using namespace std::chrono_literals;
using kalvren::test::SpinUntil;

// Amounts are in base units: 10000000 satoshi are 0.1 BTC and 2000000000000000000 wei are 2 ETH.
// The order below gives 0.01 BTC, which leaves a wide margin for network fees.
constexpr std::uint64_t kSatoshiFunded = 10000000;
const uint256_t kWeiFunded("2000000000000000000");
const uint256_t kTokenUnitsFunded("1000000000");

class TradePageEndToEndTest : public kalvren::test::ScreenTest {
protected:
    static void SetUpTestSuite()
    {
        ScreenTest::SetUpTestSuite();
        kalvren::BitcoinAccount::RegisterMetaTypes();
        kalvren::EthereumAccount::RegisterMetaTypes();
        // The wallet is a fixture member and so is built anew for each test, after this suite
        // set-up. The key generator and the testbed therefore have to be ready here, before a
        // fixture object exists.
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x7c)));
        testbed = std::make_unique<kalvren::test::SwapTestbed>();
    }
    static void TearDownTestSuite() { testbed.reset(); }

    static kalvren::WalletSurroundings Surroundings()
    {
        kalvren::WalletSurroundings surroundings;
        surroundings.hardwareThreads = 2;
        surroundings.bitcoinNetwork = kalvren::test::BcoinRegtest::Network();
        surroundings.swapTiming.pass_interval = 250ms;
        return surroundings;
    }
    static QuotesServices ClosedQuotes()
    {
        QuotesServices services;
        services.primary = QUrl("https://127.0.0.1:9");
        return services;
    }

    // Declaration order matters. The wallet is given a pointer to the configurator, and the page
    // gets pointers to the wallet and the quotes. Members are destroyed in reverse, so the window
    // goes, and the page with it as its child, while those three still exist.
    kalvren::test::FixedConfigurator configurator { kalvren::config::Config(testbed->Files().config) };
    kalvren::Wallet wallet { &configurator, nullptr, Surroundings() };
    QuotesManager quotes { ClosedQuotes() };
    QWidget window;
    Informer informer;
    ExchangeTradePage* page = nullptr;
    QTemporaryDir takerDirectory;

    static inline std::unique_ptr<kalvren::test::SwapTestbed> testbed;
};

TEST_F(TradePageEndToEndTest, ThePlacedOrderIsAnsweredApprovedAndItsSwapListed)
{
    // The account list is read by position: the first receives the satoshi, the second the wei and
    // the third the token units.
    const auto& accounts = wallet.GetCoreAccounts();
    testbed->Fund(accounts[0]->GetHtlcCompatibleAddress(), accounts[1]->GetAddress(), accounts[2]->GetAddress(),
        kSatoshiFunded, kWeiFunded, kTokenUnitsFunded);
    wallet.OnGuiSetupComplete();
    ASSERT_TRUE(SpinUntil([&] { return wallet.GetOrderServiceClient()->IsConnected(); }, 20s));
    // The wallet itself approves an accept of an own order once the check passed: nobody here does.
    kalvren::wallet::TradingDesk* desk = wallet.GetTradingDesk();
    // Both counters are read just in the failure message of the wait for the approval, where they
    // tell whether the accept reached the desk and whether the desk turned it down.
    int accepts = 0;
    int refusals = 0;
    QObject::connect(desk, &kalvren::wallet::TradingDesk::OrderAccepted, &window, [&accepts] { ++accepts; });
    QObject::connect(desk, &kalvren::wallet::TradingDesk::NotSwappable, &window, [&refusals] { ++refusals; });

    page = new ExchangeTradePage(&wallet, &quotes, &informer, &window);
    window.resize(900, 650);
    page->resize(900, 650);
    informer.Init(&window);
    window.installEventFilter(&informer);
    window.show();

    // The process object is local while its directory is a fixture member, so the taker is gone
    // before the directory is removed.
    kalvren::test::ClientCoreProcess taker(testbed->OrderServer().Url(), takerDirectory.path(), "BTC,ETH");
    ASSERT_TRUE(taker.AwaitReady());

    QStringList said;
    QStringList errors;
    QObject::connect(&wallet, &kalvren::Wallet::Notification, &window,
        [&said, &errors](kalvren::core::api::NotificationType type, const QString& text) {
            said << text;
            // The comparison relies on the order of the enumeration: Error and whatever ranks
            // above it count as errors. Other notifications are kept in `said`, to explain a wait
            // that timed out.
            if (type >= kalvren::core::api::NotificationType::Error)
                errors << text;
        });
    QString question;
    // Armed before the order is placed, because a modal dialog would otherwise stay open with
    // nobody to answer it. The question is kept for the failure message of the wait for the order.
    const kalvren::test::WhenShown answer(kalvren::test::OpenModal, [&question](QWidget& dialog) {
        question = dialog.findChild<QLabel*>("labelMessage")->text();
        QTest::mouseClick(dialog.findChild<QPushButton*>("btnRed"), Qt::LeftButton);
    });

    // The maker gives 0.01 BTC for 0.5 ETH.
    QTest::keyClicks(page->findChild<QLineEdit*>("SpendCount"), "0.01");
    QTest::keyClicks(page->findChild<QLineEdit*>("GetCount"), "0.5");
    kalvren::test::Spin(50ms);
    QTest::mouseClick(page->findChild<QPushButton*>("btnPlaceOrder"), Qt::LeftButton);
    // Checked straight after the click: the page has to hold the lock while the order is under
    // way, and the wait further down checks that it lets go.
    EXPECT_TRUE(informer.IsLocked());
    kalvren::orderservice::OrderServiceClient* client = wallet.GetOrderServiceClient();
    ASSERT_TRUE(SpinUntil([&] { return !client->GetMyOrders(false, false).empty(); }, 60s))
        << "the wallet's check passed and the desk placed the order: " << question.toStdString() << " "
        << said.join(" / ").toStdString();
    ASSERT_TRUE(SpinUntil([&] { return !informer.IsLocked(); }, 10s));
    const kalvren::orderservice::order::Order placed = client->GetMyOrders(false, false).front();
    // Alpha is the side the maker gets and beta the side it gives, so the 0.5 typed into GetCount
    // comes back as the alpha amount and the 0.01 from SpendCount as the beta amount.
    EXPECT_EQ(placed.alpha_asset.name, "ETH");
    EXPECT_EQ(placed.alpha_asset.nominal_amount, "0.5");
    EXPECT_EQ(placed.beta_asset.name, "BTC");
    EXPECT_EQ(placed.beta_asset.nominal_amount, "0.01");

    // The taker asks the page, then accepts; the maker approves and the taker starts the swap.
    ASSERT_TRUE(taker.WaitFor([&] { return kalvren::test::orderflow::HasOrder(taker, placed.id); }));
    EXPECT_EQ(taker.AskSwapAbility(placed.id), true);
    taker.Command({ { "command", "accept" }, { "id", placed.id } });
    ASSERT_TRUE(taker.WaitFor([&] { return taker.Count("approved") == 1; }, 60s))
        << accepts << " accepts, " << refusals << " refusals; taker: " << taker.Count("not-swappable") << " "
        << taker.Count("accept-declined") << "; " << said.join(" / ").toStdString();
    // The predicate takes a swap in whatever state it is in: what counts here is that the taker
    // has one for this order.
    ASSERT_TRUE(taker.AwaitSwap(placed.id, [](const kalvren::peertopeer::Swap&) { return true; }));

    // The maker's swap shows in the page's list of swaps in progress.
    auto* running = page->findChild<QStackedWidget*>("swaps_in_progress_stacked_widget");
    ASSERT_TRUE(SpinUntil([&] { return running->currentWidget()->objectName() == "swaps_in_progress_page"; }, 60s));
    const auto* swaps = page->findChildren<kalvren::models::SwapsTableModel*>().front();
    ASSERT_EQ(swaps->rowCount(), 1);
    EXPECT_EQ(swaps->data(swaps->index(0, 0), kalvren::models::SwapsTableModel::OrderIdRole).toString().toStdString(),
        placed.id);
    EXPECT_EQ(swaps->data(swaps->index(0, 0), Qt::DisplayRole).toString(), "0.01 BTC");
    kalvren::test::ExpectScreenshot(*page, "swap-in-progress", 0.05);
    EXPECT_TRUE(errors.isEmpty()) << "an honest trade tells of no error: " << errors.join(" / ").toStdString();
    informer.Deinit();
}

} // namespace trade_page_end_to_end_test
