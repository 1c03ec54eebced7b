#include "program/Kalvren.h"

#include "accounts/Account.h"
#include "accounts/BitcoinAccount.h"
#include "accounts/EthereumAccount.h"
#include "common/SysPaths.h"
#include "informer/Informer.h"
#include "keys/KeyGenerator.h"
#include "orderservice/OrderServiceClient.h"
#include "support/BcoinRegtest.h"
#include "support/EventLoop.h"
#include "support/OrderBookTestClient.h"
#include "support/OrderFlow.h"
#include "support/Screenshot.h"
#include "support/SwapTestbed.h"
#include "wallet/TradingDesk.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

// The application object of this process as the maker, on the local chains, against a taker
// that is a client core of its own on the order-book server program: what it tells the user of
// accepts of its orders, and that it approves them only once the wallet's check has passed.
namespace kalvren_end_to_end_test {

using namespace std::chrono_literals;
using kalvren::core::api::NotificationType;
using kalvren::orderservice::order::Order;
using kalvren::test::SpinUntil;
using kalvren::wallet::TradingDesk;

constexpr std::uint64_t kSatoshiFunded = 10000000;
const uint256_t kWeiFunded("3000000000000000000");

class KalvrenEndToEndTest : public kalvren::test::ScreenTest {
protected:
    static void SetUpTestSuite()
    {
        ScreenTest::SetUpTestSuite();
        kalvren::BitcoinAccount::RegisterMetaTypes();
        kalvren::EthereumAccount::RegisterMetaTypes();
        testbed = std::make_unique<kalvren::test::SwapTestbed>();
    }
    static void TearDownTestSuite() { testbed.reset(); }

    void SetUp() override
    {
        m_previousHome = qgetenv("XDG_DATA_HOME");
        taker = std::make_unique<kalvren::test::ClientCoreProcess>(
            testbed->OrderServer().Url(), takerDirectory.path(), "BTC,ETH");
        ASSERT_TRUE(taker->AwaitReady());
    }
    void TearDown() override
    {
        taker.reset();
        qputenv("XDG_DATA_HOME", m_previousHome);
    }

    // The maker's application on a data folder of its own, configured for the testbed, with the
    // wallet of `entropy` unlocked and connected to the book.
    std::unique_ptr<kalvren::Kalvren> OpenMaker(unsigned char entropy)
    {
        qputenv("XDG_DATA_HOME", makerHome.path().toUtf8());
        kalvren::syspaths::CreateKalvrenConfigPath();
        const kalvren::test::WalletFiles files = testbed->Files();
        Write("config.json", files.config);
        Write("blockchain-settings.json", files.blockchainSettings);
        EXPECT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, entropy)));

        kalvren::KalvrenSurroundings surroundings;
        surroundings.wallet.hardwareThreads = 2;
        surroundings.wallet.bitcoinNetwork = kalvren::test::BcoinRegtest::Network();
        surroundings.wallet.swapTiming.pass_interval = 250ms;
        surroundings.quotes.primary = QUrl("https://127.0.0.1:9");
        auto kalvren = std::make_unique<kalvren::Kalvren>(nullptr, surroundings);
        kalvren->OnWalletUnlocked();
        // The unlock has cut the channel's earlier connections.
        QObject::connect(kalvren->GetInformer(), &Informer::newMessage, &receiver,
            [this](const Notification& notification) {
                notices << notification.text;
                if (notification.type != NotificationType::Success && notification.type != NotificationType::Warning)
                    errors << notification.text;
            });
        EXPECT_TRUE(SpinUntil([&] { return kalvren->GetWallet()->GetOrderServiceClient()->IsConnected(); }, 20s));
        return kalvren;
    }
    static void Write(const QString& name, const nlohmann::json& content)
    {
        QFile file(QDir(kalvren::syspaths::GetKalvrenConfigPath()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(content.dump()));
    }
    // The maker places an order the taker sees and accepts; its id.
    std::string PlaceAccepted(kalvren::Kalvren& maker)
    {
        kalvren::orderservice::OrderServiceClient* client = maker.GetWallet()->GetOrderServiceClient();
        const std::size_t before = client->GetMyOrders(false, false).size();
        maker.GetWallet()->GetTradingDesk()->PlaceOrder(kalvren::test::MakeBookOrder("0.01", "0.5"));
        EXPECT_TRUE(SpinUntil([&] { return client->GetMyOrders(false, false).size() > before; }, 20s));
        const auto mine = client->GetMyOrders(false, false);
        if (mine.size() <= before)
            return std::string();
        const std::string id = mine.back().id;
        EXPECT_TRUE(taker->WaitFor([&] { return kalvren::test::orderflow::HasOrder(*taker, id); }));
        taker->Command({ { "command", "accept" }, { "id", id } });
        return id;
    }
    bool Noticed(const QString& text) const { return notices.contains(text); }

    QTemporaryDir makerHome;
    QTemporaryDir takerDirectory;
    QByteArray m_previousHome;
    std::unique_ptr<kalvren::test::ClientCoreProcess> taker;
    QObject receiver;
    QStringList notices;
    // The notices shown as errors (neither information nor a warning).
    QStringList errors;

    static inline std::unique_ptr<kalvren::test::SwapTestbed> testbed;
};

TEST_F(KalvrenEndToEndTest, AnAcceptOfAnOwnOrderIsToldAndApprovedOnceTheCheckPassedEvenWithoutItsTaker)
{
    std::unique_ptr<kalvren::Kalvren> maker = OpenMaker(0x6e);
    const auto& accounts = maker->GetWallet()->GetCoreAccounts();
    testbed->Fund(accounts[0]->GetHtlcCompatibleAddress(), accounts[1]->GetAddress(), accounts[2]->GetAddress(),
        kSatoshiFunded, kWeiFunded, 0);
    TradingDesk* desk = maker->GetWallet()->GetTradingDesk();

    const std::string honest = PlaceAccepted(*maker);
    ASSERT_FALSE(honest.empty());
    ASSERT_TRUE(taker->WaitFor([&] { return taker->Count("approved") == 1; }, 60s)) << notices.join(" / ").toStdString();
    EXPECT_TRUE(Noticed(QString::fromStdString("Order id: " + honest + " was accepted by: " + taker->Uuid())))
        << notices.join(" / ").toStdString();
    ASSERT_TRUE(taker->AwaitSwap(honest, [](const kalvren::peertopeer::Swap&) { return true; }));

    // The book's notice of the next accept reaches the application without its taker.
    QObject::disconnect(desk, &TradingDesk::OrderAccepted, maker.get(), nullptr);
    QObject::connect(desk, &TradingDesk::OrderAccepted, maker.get(), [&maker](Order order) {
        order.taker.reset();
        maker->OnOrderClientOrderAccepted(order);
    }, Qt::QueuedConnection);
    const std::string anonymous = PlaceAccepted(*maker);
    ASSERT_FALSE(anonymous.empty());
    ASSERT_TRUE(taker->WaitFor([&] { return taker->Count("approved") == 2; }, 60s)) << notices.join(" / ").toStdString();
    EXPECT_TRUE(Noticed(QString::fromStdString("Order id: " + anonymous + " was accepted by: unknown")))
        << notices.join(" / ").toStdString();
    EXPECT_EQ(taker->Last("approved")["order"]["id"], anonymous);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(" / ").toStdString();

    // The shut-down comes while both swaps are under way.
    maker.reset();
}

TEST_F(KalvrenEndToEndTest, AnAcceptTheWalletCannotPayIsToldButNotApproved)
{
    std::unique_ptr<kalvren::Kalvren> maker = OpenMaker(0x6f);
    QSignalSpy refused(maker->GetWallet()->GetTradingDesk(), &TradingDesk::NotSwappable);
    const std::string id = PlaceAccepted(*maker);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(SpinUntil([&] { return refused.count() == 1; }, 60s)) << notices.join(" / ").toStdString();
    EXPECT_TRUE(Noticed(QString::fromStdString("Order id: " + id + " was accepted by: " + taker->Uuid())));
    EXPECT_TRUE(std::any_of(notices.begin(), notices.end(),
        [](const QString& text) { return text.startsWith("Insufficient funds"); }))
        << notices.join(" / ").toStdString();
    kalvren::test::Spin(2s);
    EXPECT_EQ(taker->Count("approved"), 0);
}

} // namespace kalvren_end_to_end_test
