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
#include "support/EthereumTestStack.h"
#include "support/EventLoop.h"

#include "SwapOrders.h"

#include <gtest/gtest.h>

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

} // namespace swap_ability_peer_test
