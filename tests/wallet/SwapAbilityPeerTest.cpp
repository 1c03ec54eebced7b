#include "wallet/AccountFundsReader.h"
#include "wallet/SwapAbilityChecker.h"

#include "accounts/BitcoinAccount.h"
#include "accounts/EthereumAccount.h"
#include "common/Clock.h"
#include "common/HexText.h"
#include "currency/CurrencyCatalogue.h"
#include "currency/AmountText.h"
#include "keys/KeyGenerator.h"
#include "support/BitcoinRegtestStack.h"
#include "support/ChainScenes.h"
#include "support/DelayRelay.h"
#include "support/EthereumTestStack.h"
#include "support/EventLoop.h"

#include "SwapOrders.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <chrono>
#include <memory>

// The swap-ability check on real accounts: a Bitcoin account on a bcoin regtest node behind the
// test Electrum server, holding one coin, and an Ether account on ganache, holding one ether.
namespace swap_ability_peer_test {

using kalvren::BitcoinAccount;
using kalvren::EthereumAccount;
using kalvren::core::api::Account;
using kalvren::core::api::NotificationType;
using kalvren::orderservice::order::Order;
using kalvren::test::MakeSwapOrder;
using kalvren::test::CallOnWorker;
using kalvren::test::SpinUntil;
using kalvren::wallet::AccountFundsReader;
using kalvren::wallet::Role;
using kalvren::wallet::SwapAbilityChecker;

constexpr std::uint64_t kCoin = 100000000;
const uint256_t kEther("1000000000000000000");

class SwapAbilityPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x36)));
        BitcoinAccount::RegisterMetaTypes();
        EthereumAccount::RegisterMetaTypes();
        bitcoin = std::make_unique<kalvren::test::BitcoinRegtestStack>();
        bitcoin->Miner().MineToMaturity();
        bitcoin->ConnectElectrum();
        btc = bitcoin->MakeAccount(true);
        bitcoin->Fund(*btc, kCoin);

        ethereum = std::make_unique<kalvren::test::EthereumTestStack>();
        kalvren::ethereum::EthereumObserverTiming timing;
        timing.pingIntervalMs = 200;
        ethereum->MakeObserver(timing);
        eth = std::make_unique<EthereumAccount>(
            *kalvren::core::GetCurrencyUnitFromCode("ETH"), true, ethereum->Observer(), ethereum->Pool());
        ASSERT_TRUE(ethereum->StartObserver());
        kalvren::test::ChainScenes(ethereum->Node())
            .Send(kalvren::test::Ganache::AccountAddress(9), eth->GetAddress(), kEther);
    }

    static void TearDownTestSuite()
    {
        btc.reset();
        bitcoin.reset();
        eth.reset();
        ethereum.reset();
    }

    static AccountFundsReader Reader() { return AccountFundsReader({ btc.get(), eth.get() }); }

    // The fund fee the reader measures for Bitcoin, run off the main thread.
    static std::optional<uint256_t> BitcoinFundFee(Role role, const Order& order)
    {
        return CallOnWorker([&]() -> std::optional<uint256_t> {
            kalvren::core::api::Balance balance;
            kalvren::core::FeeInfo fees;
            if (!Reader().GetBalanceAndFeeInfo(role, order, btc.get(), balance, fees))
                return std::nullopt;
            EXPECT_EQ(balance.confirmed, kCoin);
            EXPECT_EQ(fees.GetDeployFee(), 0);
            EXPECT_EQ(fees.GetRefundFee(), 0);
            EXPECT_EQ(fees.GetRedeemFee(), 0);
            return fees.GetFundFee();
        });
    }

    static std::unique_ptr<kalvren::test::BitcoinRegtestStack> bitcoin;
    static std::unique_ptr<BitcoinAccount> btc;
    static std::unique_ptr<kalvren::test::EthereumTestStack> ethereum;
    static std::unique_ptr<EthereumAccount> eth;
};

std::unique_ptr<kalvren::test::BitcoinRegtestStack> SwapAbilityPeerTest::bitcoin;
std::unique_ptr<BitcoinAccount> SwapAbilityPeerTest::btc;
std::unique_ptr<kalvren::test::EthereumTestStack> SwapAbilityPeerTest::ethereum;
std::unique_ptr<EthereumAccount> SwapAbilityPeerTest::eth;

TEST_F(SwapAbilityPeerTest, BitcoinIsPricedByTheHtlcStepsOfItsSide)
{
    // What funding an HTLC with half a coin costs, measured on its own.
    const std::int64_t lockTime = kalvren::common::Clock::NowSecs() + 3600;
    const kalvren::core::api::HtlcConstructionData data(std::string(40, 'a'), std::string(40, 'b'),
        kalvren::common::IntToHex(lockTime, 4, false), std::string(64, '1'));
    const std::uint64_t fundFee = CallOnWorker([&] {
        return btc->BuildTransactionForFund("0.5", btc->GetHtlcLocationAddress(data).get()).get().fee;
    });
    ASSERT_GT(fundFee, 0u);

    struct Case {
        const char* name;
        Role role;
        Order order;
        std::optional<uint256_t> fundFee;
    };
    const Case cases[] = {
        { "taker funds alpha", Role::Taker, MakeSwapOrder("BTC", "0.5", "ETH", "1"), uint256_t(fundFee) },
        { "maker funds beta", Role::Maker, MakeSwapOrder("ETH", "1", "BTC", "0.5"), uint256_t(fundFee) },
        { "taker redeems beta", Role::Taker, MakeSwapOrder("ETH", "1", "BTC", "0.5"), uint256_t(0) },
        { "maker redeems alpha", Role::Maker, MakeSwapOrder("BTC", "0.5", "ETH", "1"), uint256_t(0) },
        { "another role builds nothing", static_cast<Role>(0), MakeSwapOrder("BTC", "5", "ETH", "1"), uint256_t(0) },
        // Funding more than the wallet holds cannot be built.
        { "taker funds more than it holds", Role::Taker, MakeSwapOrder("BTC", "5", "ETH", "1"), std::nullopt },
        // A redeem whose fee would take more than half of a dust-sized HTLC is refused.
        { "a redeem of almost nothing", Role::Maker, MakeSwapOrder("BTC", "0.00000600", "ETH", "1"), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BitcoinFundFee(c.role, c.order), c.fundFee);
    }

    kalvren::core::FeeInfo fees;
    EXPECT_FALSE(Reader().GetFeeInfoForBtc(Role::Taker, MakeSwapOrder("BTC", "0.5", "ETH", "1"), eth.get(), fees));
    EXPECT_FALSE(Reader().GetFeeInfoForBtc(Role::Taker, MakeSwapOrder("BTC", "0.5", "ETH", "1"), nullptr, fees));
}

TEST_F(SwapAbilityPeerTest, ChecksAnswerFromTheAccountsFunds)
{
    const AccountFundsReader reader = Reader();
    SwapAbilityChecker checker(reader.Units(), reader);
    std::map<QUuid, bool> answers;
    std::vector<QString> warnings;
    QObject::connect(&checker, &SwapAbilityChecker::SwapAbilityChecked, &checker,
        [&](bool available, const QUuid& id) { answers[id] = available; }, Qt::QueuedConnection);
    QObject::connect(&checker, &SwapAbilityChecker::Notification, &checker,
        [&](NotificationType, const QString& text) { warnings.push_back(text); }, Qt::QueuedConnection);
    const auto check = [&](Role role, const Order& order) {
        warnings.clear();
        const QUuid id = QUuid::createUuid();
        checker.CheckSwapAbility(role, order, id);
        EXPECT_TRUE(SpinUntil([&] { return answers.count(id) == 1; }, std::chrono::seconds(60)));
        return answers[id];
    };

    EXPECT_TRUE(check(Role::Taker, MakeSwapOrder("BTC", "0.5", "ETH", "1")));
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(check(Role::Maker, MakeSwapOrder("BTC", "0.5", "ETH", "0.5")));

    // Paying two ether out of one: the shortfall counts the Ether account's own swap fees.
    const kalvren::core::FeeInfo fees = CallOnWorker([] { return eth->UpdateNetworkFee().get(); });
    const auto& unit = eth->GetCurrencyUnit();
    EXPECT_FALSE(check(Role::Maker, MakeSwapOrder("BTC", "0.5", "ETH", "2")));
    const uint256_t required = 2 * kEther + fees.GetDeployFee() + fees.GetFundFee() + fees.GetRefundFee();
    EXPECT_EQ(warnings,
        (std::vector<QString> { QStringLiteral("Insufficient funds on ETH balance to swap: available - 1 ETH, "
                                               "required - %1 ETH")
                                    .arg(QString::fromStdString(kalvren::core::FormatAmount(required, unit, -1))),
            QStringLiteral("Insufficient funds (spend) to complete the operation.") }));
}

// Bitcoin and Ether accounts on observers of their own that reach the Electrum server and the
// Ethereum node through relays adding `latency` to every byte each way. The Ether account is the
// suite's; the Bitcoin one is the other wallet of the key generator, which the test funds.
struct SlowLinkAccounts {
    SlowLinkAccounts(kalvren::test::BitcoinRegtestStack& bitcoin, kalvren::test::EthereumTestStack& ethereum,
        std::chrono::milliseconds latency)
        : electrumLink(bitcoin.Electrum().Port(), latency)
        , nodeLink(ethereum.Node().Port(), latency)
        , bitcoinConfig(kalvren::test::FixedConfigurator::WithBitcoinNode(
              QUrl(QStringLiteral("ssl://127.0.0.1:%1").arg(electrumLink.Port()))))
        , etherConfig(kalvren::test::FixedConfigurator::WithEthereum(
              "http://127.0.0.1:" + std::to_string(nodeLink.Port()), ethereum.Explorer().Url(), "KEY"))
        , electrum(&bitcoinConfig, "bitcoin")
        , node(&etherConfig)
        , btc(*kalvren::core::GetCurrencyUnitFromCode("BTC"), false, kalvren::test::BcoinRegtest::Network(), &electrum, pool)
        , eth(*kalvren::core::GetCurrencyUnitFromCode("ETH"), true, &node, pool)
    {
    }
    ~SlowLinkAccounts() { pool.wait_until_idle(); }

    // Whether both observers connected and the work their connections set off is done.
    bool Ready()
    {
        electrum.Start();
        node.Start();
        const auto connected = [](const kalvren::core::api::INetworkService& service) {
            return service.GetConnectionState() == kalvren::core::api::INetworkService::ConnectionState::Connected;
        };
        return SpinUntil([&] { return connected(electrum) && connected(node); }, std::chrono::seconds(90))
            && SpinUntil([&] { return pool.get_tasks_total() == 0; }, std::chrono::seconds(90));
    }

    kalvren::test::DelayRelay electrumLink;
    kalvren::test::DelayRelay nodeLink;
    kalvren::test::FixedConfigurator bitcoinConfig;
    kalvren::test::FixedConfigurator etherConfig;
    thread_pool pool { 8 };
    kalvren::electrum::ElectrumObserver electrum;
    kalvren::ethereum::EthereumObserver node;
    BitcoinAccount btc;
    EthereumAccount eth;
};

// Over links adding 1.5 s each way, a check of either side of a Bitcoin-for-Ether order asks
// its requests side by side: it takes the few round trips of the accounts' truly dependent
// requests, not one round trip per request.
TEST_F(SwapAbilityPeerTest, OverASlowLinkACheckTakesAFewRoundTripsNotOneARequest)
{
    using namespace std::chrono_literals;
    constexpr auto kLatency = 1500ms;
    constexpr auto kRoundTrip = 2 * kLatency;
    SlowLinkAccounts slow(*bitcoin, *ethereum, kLatency);
    // Coins of their own: each is a lookup of the transaction that holds it.
    for (int coin = 0; coin < 3; ++coin)
        bitcoin->Fund(slow.btc, kCoin / 4);
    ASSERT_TRUE(slow.Ready());
    const AccountFundsReader reader({ &slow.btc, &slow.eth });
    const kalvren::wallet::SwapAbilityCheck check(reader.Units(), reader, [](NotificationType, const QString&) {});

    struct Case {
        const char* name;
        Role role;
        Order order;
        // The round trips of the slowest account's dependent requests.
        int roundTrips;
    };
    const Case cases[] = {
        // Bitcoin prices its fund, refund and redeem: its coins' list, then the transactions
        // holding them.
        { "taker pays bitcoin", Role::Taker, MakeSwapOrder("BTC", "0.6", "ETH", "0.1"), 2 },
        // Bitcoin prices its redeem by its fee rate, read beside its balance.
        { "maker pays ether", Role::Maker, MakeSwapOrder("BTC", "0.6", "ETH", "0.1"), 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(CallOnWorker([&] { return check.Run(c.role, c.order); }));
        // Three quarters of a round trip more is the room a busy machine gets; a request asked
        // after another it does not need costs a whole one.
        const double took = static_cast<double>(timer.elapsed()) / std::chrono::milliseconds(kRoundTrip).count();
        EXPECT_LT(took, c.roundTrips + 0.75) << "round trips";
    }
}

} // namespace swap_ability_peer_test
