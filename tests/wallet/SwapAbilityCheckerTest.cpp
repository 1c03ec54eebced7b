#include "wallet/SwapAbilityChecker.h"

#include "currency/CurrencyCatalogue.h"
#include "support/EventLoop.h"
#include "SwapOrders.h"


#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// The background checks: every request is answered once, with its own id, through a queued
// connection as the screens make it.
namespace swap_ability_checker_test {

using kalvren::core::api::CurrencyUnit;
using kalvren::core::api::NotificationType;
using kalvren::orderservice::order::Order;
using kalvren::test::SpinUntil;
using kalvren::wallet::AccountFunds;
using kalvren::wallet::Role;
using kalvren::wallet::SwapAbilityChecker;

std::vector<CurrencyUnit> Accounts()
{
    return { *kalvren::core::GetCurrencyUnitFromCode("BTC"), *kalvren::core::GetCurrencyUnitFromCode("ETH") };
}

Order MakeOrder(const std::string& alphaAmount) { return kalvren::test::MakeSwapOrder("BTC", alphaAmount, "ETH", "1"); }

// Every account holds one whole coin and pays no fee.
std::optional<AccountFunds> OneCoinEach(Role, const Order&, const CurrencyUnit& unit)
{
    AccountFunds funds;
    funds.balance.confirmed = unit.scale;
    return funds;
}

// Collects the checker's answers and warnings on the main thread.
struct Answers : QObject {
    explicit Answers(SwapAbilityChecker& checker)
    {
        connect(&checker, &SwapAbilityChecker::SwapAbilityChecked, this,
            [this](bool available, const QUuid& id) { answers.emplace_back(id, available); }, Qt::QueuedConnection);
        connect(&checker, &SwapAbilityChecker::Notification, this,
            [this](NotificationType type, const QString& text) { warnings.emplace_back(type, text); },
            Qt::QueuedConnection);
    }
    std::vector<std::pair<QUuid, bool>> answers;
    std::vector<std::pair<NotificationType, QString>> warnings;
};

TEST(SwapAbilityCheckerTest, AnswersEveryRequestWithItsId)
{
    SwapAbilityChecker checker(Accounts(), OneCoinEach);
    Answers answers(checker);
    const QUuid affordable = QUuid::createUuid();
    const QUuid tooLarge = QUuid::createUuid();
    checker.CheckSwapAbility(Role::Taker, MakeOrder("0.5"), affordable);
    checker.CheckSwapAbility(Role::Taker, MakeOrder("2"), tooLarge);
    ASSERT_TRUE(SpinUntil([&] { return answers.answers.size() == 2; }, std::chrono::seconds(10)));
    std::map<QUuid, bool> byId(answers.answers.begin(), answers.answers.end());
    EXPECT_TRUE(byId.at(affordable));
    EXPECT_FALSE(byId.at(tooLarge));
    ASSERT_EQ(answers.warnings.size(), 2u);
    EXPECT_EQ(answers.warnings[0].first, NotificationType::Warning);
    EXPECT_EQ(answers.warnings[0].second,
        QStringLiteral("Insufficient funds on BTC balance to swap: available - 1 BTC, required - 2 BTC"));
    EXPECT_EQ(answers.warnings[1].second, QStringLiteral("Insufficient funds (spend) to complete the operation."));
}

TEST(SwapAbilityCheckerTest, AnUnusableAmountIsAnsweredFalseWithAWarning)
{
    SwapAbilityChecker checker(Accounts(), OneCoinEach);
    Answers answers(checker);
    for (const char* amount : { "null", "-1", "1e80" }) {
        SCOPED_TRACE(amount);
        answers.answers.clear();
        answers.warnings.clear();
        const QUuid id = QUuid::createUuid();
        checker.CheckSwapAbility(Role::Maker, kalvren::test::MakeSwapOrder("BTC", "1", "ETH", amount), id);
        ASSERT_TRUE(SpinUntil([&] { return !answers.answers.empty(); }, std::chrono::seconds(10)));
        EXPECT_EQ(answers.answers, (std::vector<std::pair<QUuid, bool>> { { id, false } }));
        ASSERT_TRUE(SpinUntil([&] { return !answers.warnings.empty(); }, std::chrono::seconds(10)));
        EXPECT_EQ(answers.warnings[0].second, QStringLiteral("Insufficient funds (spend) to complete the operation."));
    }
}

TEST(SwapAbilityCheckerTest, GoingAwayWaitsForRunningChecksAndStartsNoMore)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::atomic<int> started { 0 };
    std::atomic<int> inFlight { 0 };
    std::atomic<bool> gone { false };
    // A check fetches its accounts side by side, the paying one once: those fetches count the
    // checks.
    const auto blockingFunds = [&](Role role, const Order& order, const CurrencyUnit& unit) {
        EXPECT_FALSE(gone);
        const bool paying = unit.code == QLatin1String("BTC");
        if (paying) {
            ++started;
            ++inFlight;
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return released; });
        }
        if (paying)
            --inFlight;
        return OneCoinEach(role, order, unit);
    };
    auto checker = std::make_unique<SwapAbilityChecker>(Accounts(), blockingFunds);
    for (int i = 0; i < SwapAbilityChecker::kMaxRunningChecks + 3; ++i)
        checker->CheckSwapAbility(Role::Taker, MakeOrder("0.5"), QUuid::createUuid());
    // No more checks run at once than the limit.
    ASSERT_TRUE(SpinUntil([&] { return started == SwapAbilityChecker::kMaxRunningChecks; }, std::chrono::seconds(10)));
    EXPECT_EQ(inFlight, SwapAbilityChecker::kMaxRunningChecks);
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    checker.reset();
    gone = true;
    EXPECT_EQ(inFlight, 0);
}

} // namespace swap_ability_checker_test
