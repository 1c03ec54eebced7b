#include "wallet/SwapAbility.h"

#include "currency/CurrencyCatalogue.h"

#include "SwapOrders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

// The swap-ability decision on funds given by the test: which account must cover what, and the
// texts the user sees when one does not.
namespace swap_ability_test {

using kalvren::core::api::CurrencyUnit;
using kalvren::core::api::NotificationType;
using kalvren::orderservice::order::Order;
using kalvren::test::MakeSwapOrder;
using kalvren::wallet::AccountFunds;
using kalvren::wallet::Role;
using kalvren::wallet::SwapAbilityCheck;

const QString kSpendFailed = QStringLiteral("Insufficient funds (spend) to complete the operation.");
const QString kGetFailed = QStringLiteral("Insufficient funds (get) to complete the operation.");

constexpr long long kSatoshi = 1;
constexpr long long kBtc = 100000000 * kSatoshi;
constexpr long long kMicroUsdt = 1;
constexpr long long kUsdt = 1000000 * kMicroUsdt;
const uint256_t kEth("1000000000000000000");
const uint256_t kMilliEth = kEth / 1000;

CurrencyUnit Unit(const char* code) { return *kalvren::core::GetCurrencyUnitFromCode(code); }

// An account's funds in base units.
struct Funds {
    uint256_t confirmed = 0;
    int256_t unconfirmed = 0;
    uint256_t deploy = 0;
    uint256_t fund = 0;
    uint256_t refund = 0;
    uint256_t redeem = 0;

    AccountFunds ToAccountFunds() const
    {
        AccountFunds funds;
        funds.balance.confirmed = confirmed;
        funds.balance.unconfirmed = unconfirmed;
        funds.fees.SetDeployFee(deploy);
        funds.fees.SetFundFee(fund);
        funds.fees.SetRefundFee(refund);
        funds.fees.SetRedeemFee(redeem);
        return funds;
    }
};

// One check over the wallet's three accounts, recording what it fetched (in code order: the
// fetches run side by side) and posted.
struct CheckRun {
    bool result = false;
    std::vector<std::string> fetched;
    std::vector<QString> warnings;
};

CheckRun Check(Role role, const Order& order, const std::map<std::string, Funds>& funds,
    std::vector<CurrencyUnit> accounts = { Unit("BTC"), Unit("ETH"), Unit("USDT") })
{
    CheckRun run;
    std::mutex fetchedMutex;
    const SwapAbilityCheck check(
        std::move(accounts),
        [&](Role, const Order&, const CurrencyUnit& account) -> std::optional<AccountFunds> {
            const std::string code = account.code.toStdString();
            {
                std::lock_guard<std::mutex> lock(fetchedMutex);
                run.fetched.push_back(code);
            }
            const auto found = funds.find(code);
            if (found == funds.end())
                return std::nullopt;
            return found->second.ToAccountFunds();
        },
        [&](NotificationType type, const QString& text) {
            EXPECT_EQ(type, NotificationType::Warning);
            run.warnings.push_back(text);
        });
    run.result = check.Run(role, order);
    std::sort(run.fetched.begin(), run.fetched.end());
    return run;
}

QString Shortfall(const char* code, const char* available, const char* required)
{
    return QStringLiteral("Insufficient funds on %1 balance to swap: available - %2 %1, required - %3 %1")
        .arg(QLatin1String(code), QLatin1String(available), QLatin1String(required));
}

TEST(SwapAbilityTest, ComparesEachSidesFundsAndNamesTheShortfall)
{
    struct Case {
        const char* name;
        Role role;
        Order order;
        std::map<std::string, Funds> funds;
        bool expected;
        std::vector<QString> warnings;
        std::vector<std::string> fetched;
    };
    const Funds ethForRedeem { 0, int256_t(kMilliEth), 0, 0, 0, kMilliEth };
    const Case cases[] = {
        { "taker short of amount plus fund fee", Role::Taker, MakeSwapOrder("BTC", "0.9", "ETH", "1"),
            { { "BTC", { kBtc, 0, 0, kBtc / 5 } }, { "ETH", ethForRedeem } }, false,
            { Shortfall("BTC", "1", "1.1"), kSpendFailed }, { "BTC", "ETH" } },
        { "balances exactly equal to what is required", Role::Taker, MakeSwapOrder("BTC", "0.9", "ETH", "1"),
            { { "BTC", { kBtc, int256_t(kBtc / 10), kSatoshi, kBtc / 10, kBtc / 10 - kSatoshi } },
                { "ETH", ethForRedeem } },
            true, {}, { "BTC", "ETH" } },
        { "deploy, fund and refund fees all count", Role::Taker, MakeSwapOrder("BTC", "0.9", "ETH", "1"),
            { { "BTC", { kBtc, 0, 1, kBtc / 10, 1 } }, { "ETH", ethForRedeem } }, false,
            { Shortfall("BTC", "1", "1.00000002"), kSpendFailed }, { "BTC", "ETH" } },
        { "unconfirmed spends lower the balance", Role::Taker, MakeSwapOrder("BTC", "0.5", "ETH", "1"),
            { { "BTC", { kBtc, -int256_t(kBtc * 3 / 4) } }, { "ETH", ethForRedeem } }, false,
            { Shortfall("BTC", "0.25", "0.5"), kSpendFailed }, { "BTC", "ETH" } },
        { "a negative balance fails though nothing is required", Role::Taker, MakeSwapOrder("ETH", "1", "BTC", "0.5"),
            { { "ETH", { 0, int256_t(kEth * 2) } }, { "BTC", { 1000, -2000 } } }, false,
            { Shortfall("BTC", "-0.00001", "0"), kGetFailed }, { "BTC", "ETH" } },
        { "maker pays a token, its chain account the fees", Role::Maker, MakeSwapOrder("BTC", "0.5", "USDT", "100"),
            { { "USDT", { 0, int256_t(100 * kUsdt) } },
                { "ETH", { 0, int256_t(kMilliEth), kMilliEth, kMilliEth, kMilliEth } }, { "BTC", {} } },
            false, { Shortfall("ETH", "0.001", "0.003"), kSpendFailed }, { "BTC", "ETH", "USDT" } },
        { "maker short of the token itself", Role::Maker, MakeSwapOrder("BTC", "0.5", "USDT", "100"),
            { { "USDT", { 0, int256_t(50 * kUsdt + kMicroUsdt) } }, { "ETH", {} }, { "BTC", {} } }, false,
            { Shortfall("USDT", "50.000001", "100"), kSpendFailed }, { "BTC", "ETH", "USDT" } },
        { "maker with a token and enough of both", Role::Maker, MakeSwapOrder("BTC", "0.5", "USDT", "100"),
            { { "USDT", { 0, int256_t(100 * kUsdt) } },
                { "ETH", { 0, int256_t(3 * kMilliEth), kMilliEth, kMilliEth, kMilliEth } }, { "BTC", {} } },
            true, {}, { "BTC", "ETH", "USDT" } },
        { "a received token's redeem is paid in ether", Role::Taker, MakeSwapOrder("BTC", "0.5", "USDT", "100"),
            { { "BTC", { kBtc } }, { "ETH", { 0, 0, 0, 0, 0, kMilliEth / 2 } } }, false,
            { Shortfall("ETH", "0", "0.0005"), kGetFailed }, { "BTC", "ETH" } },
        // The balance with the side bar's places, cut down, so it never reads as more than there
        // is; what is required whole, so it never reads as less.
        { "ether's balance named as the side bar shows it", Role::Maker, MakeSwapOrder("BTC", "0.5", "ETH", "2"),
            { { "ETH", { 0, int256_t(kEth + 123456789 * uint256_t(1000000000)), 1 } }, { "BTC", {} } }, false,
            { Shortfall("ETH", "1.123456", "2.000000000000000001"), kSpendFailed }, { "BTC", "ETH" } },
        { "bitcoin's balance named as the side bar shows it", Role::Taker, MakeSwapOrder("BTC", "0.9", "ETH", "1"),
            { { "BTC", { 12345678, 99 } }, { "ETH", ethForRedeem } }, false,
            { Shortfall("BTC", "0.123457", "0.9"), kSpendFailed }, { "BTC", "ETH" } },
        { "role 0 pays the beta asset like the maker", static_cast<Role>(0), MakeSwapOrder("BTC", "0.5", "ETH", "2"),
            { { "ETH", { 0, int256_t(kEth) } }, { "BTC", {} } }, false, { Shortfall("ETH", "1", "2"), kSpendFailed },
            { "BTC", "ETH" } },
        { "a failed fetch answers false with the general text", Role::Taker, MakeSwapOrder("BTC", "0.5", "ETH", "1"),
            { { "ETH", ethForRedeem } }, false, { kSpendFailed }, { "BTC", "ETH" } },
        { "a failed fetch on the receiving side", Role::Taker, MakeSwapOrder("BTC", "0.5", "ETH", "1"),
            { { "BTC", { kBtc } } }, false, { kGetFailed }, { "BTC", "ETH" } },
        { "an asset without an account", Role::Taker, MakeSwapOrder("BTC", "0.5", "XYZ", "1"), { { "BTC", { kBtc } } },
            false, { kSpendFailed }, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckRun run = Check(c.role, c.order, c.funds);
        EXPECT_EQ(run.result, c.expected);
        EXPECT_EQ(run.warnings, c.warnings);
        EXPECT_EQ(run.fetched, c.fetched);
    }
}

TEST(SwapAbilityTest, AnAmountThatIsNoPositiveBoundedDecimalFailsWithAWarning)
{
    // An amount of 1e80 bitcoin has more base units than 256 bits hold and would wrap.
    for (const char* amount : { "null", "-1", "1e80", "0", "0.000000001", "", "abc", "nan", "inf", "1,5" }) {
        SCOPED_TRACE(amount);
        const CheckRun run = Check(Role::Taker, MakeSwapOrder("BTC", amount, "ETH", "1"),
            { { "BTC", { 10 * kBtc } }, { "ETH", { 0, int256_t(kEth) } } });
        EXPECT_FALSE(run.result);
        EXPECT_EQ(run.warnings, std::vector<QString> { kSpendFailed });
        EXPECT_TRUE(run.fetched.empty());
    }
    // The received side's amount is never read.
    EXPECT_TRUE(Check(Role::Taker, MakeSwapOrder("BTC", "0.1", "ETH", "null"),
        { { "BTC", { 10 * kBtc } }, { "ETH", { 0, int256_t(kEth) } } })
                    .result);
}

TEST(SwapAbilityTest, AFetchThatThrowsFailsTheCheckWithTheGeneralWarning)
{
    std::vector<QString> warnings;
    const SwapAbilityCheck check(
        { Unit("BTC"), Unit("ETH") },
        [](Role, const Order&, const CurrencyUnit&) -> std::optional<AccountFunds> {
            throw std::runtime_error("connection lost");
        },
        [&](NotificationType, const QString& text) { warnings.push_back(text); });
    EXPECT_FALSE(check.Run(Role::Maker, MakeSwapOrder("BTC", "1", "ETH", "1")));
    EXPECT_EQ(warnings, std::vector<QString> { kSpendFailed });
}

// On a slow link every fetch costs round trips of its own: the accounts both sides ask are
// fetched at once, so that a check takes its slowest account's round trips, not their sum.
TEST(SwapAbilityTest, TheAccountsBothSidesAskAreFetchedSideBySide)
{
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        Role role;
        Order order;
        int accounts;
    };
    const Case cases[] = {
        { "taker of coins", Role::Taker, MakeSwapOrder("BTC", "0.5", "ETH", "1"), 2 },
        { "maker paying a token", Role::Maker, MakeSwapOrder("BTC", "0.5", "USDT", "100"), 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::condition_variable arrived;
        int inFlight = 0;
        int mostInFlight = 0;
        const SwapAbilityCheck check(
            { Unit("BTC"), Unit("ETH"), Unit("USDT") },
            [&](Role, const Order&, const CurrencyUnit&) -> std::optional<AccountFunds> {
                std::unique_lock<std::mutex> lock(mutex);
                mostInFlight = std::max(mostInFlight, ++inFlight);
                arrived.notify_all();
                // An answer comes once every account's request is out; a check that asks in turn
                // meets the bound instead, with one request in flight.
                arrived.wait_for(lock, 5s, [&] { return mostInFlight == c.accounts; });
                --inFlight;
                return Funds { 1000 * kEth }.ToAccountFunds();
            },
            [](NotificationType, const QString&) {});
        EXPECT_TRUE(check.Run(c.role, c.order));
        EXPECT_EQ(mostInFlight, c.accounts);
    }
}

TEST(SwapAbilityTest, UnitsAndAmountFollowTheRole)
{
    const SwapAbilityCheck check({ Unit("BTC"), Unit("ETH"), Unit("USDT") }, nullptr, nullptr);
    const Order order = MakeSwapOrder("BTC", "0.123456789", "USDT", "12.5");
    struct Case {
        Role role;
        const char* spend;
        const char* get;
        uint256_t amount;
    };
    // The fraction below one base unit is cut off.
    for (const Case& c : { Case { Role::Taker, "BTC", "USDT", 12345678 }, Case { Role::Maker, "USDT", "BTC", 12500000 },
             Case { static_cast<Role>(3), "USDT", "BTC", 12500000 } }) {
        CurrencyUnit spend;
        CurrencyUnit get;
        uint256_t amount = 0;
        ASSERT_TRUE(check.GetUnitsAndAmounts(c.role, order, spend, get, amount));
        EXPECT_EQ(spend.code, QLatin1String(c.spend));
        EXPECT_EQ(get.code, QLatin1String(c.get));
        EXPECT_EQ(amount, c.amount);
    }
    // A unit without an account leaves the outputs as they were.
    const SwapAbilityCheck bitcoinOnly({ Unit("BTC") }, nullptr, nullptr);
    CurrencyUnit spend;
    CurrencyUnit get;
    uint256_t amount = 7;
    EXPECT_FALSE(bitcoinOnly.GetUnitsAndAmounts(Role::Taker, order, spend, get, amount));
    EXPECT_EQ(amount, 7);
    EXPECT_EQ(spend, CurrencyUnit());
}

} // namespace swap_ability_test
