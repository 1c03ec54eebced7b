/*
 * Drives a real Wallet through its public calls and Qt signals and checks what comes back:
 * accounts, addresses, timers, notices, stored balances and finished futures. Each test builds a
 * configuration, constructs one or more wallets on the stack from its address, and connects to
 * signals after construction. OnGuiSetupComplete is the turning point in several tests, since the
 * periodic timers and the database notices are expected from that call and not before it. Tests
 * that need a particular database state name a database of their own, and a block scope ends one
 * wallet before the next opens the same file.
 */
#include "wallet/Wallet.h"
#include "wallet/CoreAccounts.h"

#include "accounts/Account.h"
#include "common/SysPaths.h"
#include "database/KalvrenDatabase.h"
#include "keys/KeyGenerator.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/TestFiles.h"
#include "wallet/LastBalances.h"
#include "wallet/WalletAccount.h"

#include "SwapOrders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <future>
#include <string>
#include <vector>

// The wallet without peers: its configuration names no server, so its services never connect.
namespace wallet_test {

using kalvren::Wallet;
using kalvren::core::api::Account;
using kalvren::core::api::NotificationType;
using kalvren::test::FixedConfigurator;
using nlohmann::json;

// A configuration whose "common" section is `common`, with a database of the test's own in the
// section of its net type.
FixedConfigurator Configured(json common, const std::string& databaseName = "wallet-test.db")
{
    json document = { { "common", common } };
    // The section name falls back to "testnet" when no net type is given, so an empty common
    // section still gets its database name under "testnet". Any other text is used as it stands:
    // "mainnet" puts the name under "mainnet", and "Testnet" under "Testnet".
    document[common.value("net-type", std::string("testnet"))]["database-name"] = databaseName;
    return FixedConfigurator(kalvren::config::Config(document));
}

// Keeps the order of GetCoreAccounts, so comparing the result with a list checks the order of the
// accounts as well as their presence.
std::vector<std::string> Codes(const Wallet& wallet)
{
    std::vector<std::string> codes;
    for (const Account* account : wallet.GetCoreAccounts())
        codes.push_back(account->GetCurrencyUnit().code.toStdString());
    return codes;
}

// The intervals of the wallet's own running timers, shortest first.
std::vector<int> RunningTimers(Wallet& wallet)
{
    std::vector<int> intervals;
    // The search stops at direct children, so a timer that belongs to an object nested below the
    // wallet is not counted. A timer that exists but is stopped is dropped by the isActive check.
    // The number taken is the full interval, not the time left, which makes the result independent
    // of how long the test has been running.
    for (const QTimer* timer : wallet.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (timer->isActive())
            intervals.push_back(timer->interval());
    }
    std::sort(intervals.begin(), intervals.end());
    return intervals;
}

// The key generator gets its entropy once for the whole suite, before the first wallet is
// constructed. The testnet configuration is a fixture member, so it is new for each test and
// outlives the wallets that a test body makes from its address.
class WalletTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Sixteen equal bytes, so the key material starts from the same entropy on each run
        // instead of a random one.
        ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x36)));
    }

    FixedConfigurator m_testnet = Configured({ { "net-type", "testnet" } });
};

TEST_F(WalletTest, ThePoolFollowsTheMachinesThreads)
{
    // Fewer than 16 hardware threads give 16 workers; from 16 up, the pool is one smaller than the
    // count. The pairs 15 and 16 pin the switch: 15 threads give 16 workers, 16 give 15. Zero is
    // what the standard library reports when the count is unknown, and it must still yield a full
    // pool.
    const struct {
        std::uint32_t hardware;
        std::uint32_t workers;
    } cases[] = { { 0, 16 }, { 8, 16 }, { 15, 16 }, { 16, 15 }, { 32, 31 } };
    for (const auto& c : cases) {
        kalvren::WalletSurroundings surroundings;
        surroundings.hardwareThreads = c.hardware;
        Wallet wallet(&m_testnet, nullptr, surroundings);
        EXPECT_EQ(wallet.GetWorkerCount(), c.workers) << c.hardware << " hardware threads";
    }
}

TEST_F(WalletTest, TheNetTypeChoosesTheAccountsNetworkAndFeeCeilings)
{
    // A missing net type means testnet, but a present one is compared exactly: "Testnet" and
    // "regtest" both end up on mainnet with mainnet's ceilings. In the last case the two
    // configured numbers replace the defaults, 20 for Bitcoin and 50 for Ether.
    const struct {
        const char* name;
        json common;
        bool testnet;
        const char* bitcoinPrefix;
        kalvren::FeeCeilings ceilings;
    } cases[] = {
        { "no net type", json::object(), true, "tb1", kalvren::FeeCeilings::Defaults(true) },
        { "testnet", { { "net-type", "testnet" } }, true, "tb1", kalvren::FeeCeilings::Defaults(true) },
        { "mainnet", { { "net-type", "mainnet" } }, false, "bc1", kalvren::FeeCeilings::Defaults(false) },
        { "another case", { { "net-type", "Testnet" } }, false, "bc1", kalvren::FeeCeilings::Defaults(false) },
        { "any other text", { { "net-type", "regtest" } }, false, "bc1", kalvren::FeeCeilings::Defaults(false) },
        { "configured ceilings",
            { { "net-type", "mainnet" }, { "max-fee-rate-sat-per-vbyte", 20 }, { "max-gas-price-gwei", 50 } }, false,
            "bc1", { 20, 50 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixedConfigurator configurator = Configured(c.common);
        Wallet wallet(&configurator);
        // This stops the test on a mismatch because the address check below indexes the first
        // account and takes it to be the Bitcoin one.
        ASSERT_EQ(Codes(wallet), (std::vector<std::string> { "BTC", "ETH", "USDT" }));
        for (const Account* account : wallet.GetCoreAccounts()) {
            SCOPED_TRACE(account->GetCurrencyUnit().code.toStdString());
            EXPECT_EQ(account->IsTestnet(), c.testnet);
            EXPECT_EQ(account->GetFeeCeilings().bitcoinSatPerVbyte, c.ceilings.bitcoinSatPerVbyte);
            EXPECT_EQ(account->GetFeeCeilings().etherGwei, c.ceilings.etherGwei);
        }
        // The first three characters of a Bitcoin segwit address name its network, "tb1" for
        // testnet and "bc1" for mainnet, so this shows that the net type reached address
        // derivation and not just the flag.
        EXPECT_EQ(wallet.GetAccounts()[0]->GetAddress().substr(0, 3), c.bitcoinPrefix);
    }
}

TEST_F(WalletTest, RefreshTimersRunOnlyOnceTheScreensExist)
{
    constexpr int kFirstRefreshMs = 5000;
    // The expected lists are in ascending order because RunningTimers sorts. Sorting loses which
    // timer is which, so the configured case uses three different intervals. In the last case 0
    // and 999 are both raised to 1000, which puts them ahead of the 5000 of the first refresh, and
    // 2^40 is cut to INT_MAX.
    const struct {
        const char* name;
        json common;
        std::vector<int> running;
    } cases[] = {
        { "defaults", { { "net-type", "testnet" } }, { kFirstRefreshMs, 15000, 15000, 300000 } },
        { "configured",
            { { "net-type", "testnet" }, { "update-balance-interval-ms", 20000 },
                { "update-network-fee-interval-ms", 30000 }, { "update-history-interval-ms", 600000 } },
            { kFirstRefreshMs, 20000, 30000, 600000 } },
        // Zero would fire at every turn of the event loop; beyond int the timer's value would wrap.
        { "out of range",
            { { "net-type", "testnet" }, { "update-balance-interval-ms", 0 },
                { "update-network-fee-interval-ms", 999 }, { "update-history-interval-ms", 1ull << 40 } },
            { 1000, 1000, kFirstRefreshMs, INT_MAX } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixedConfigurator configurator = Configured(c.common);
        Wallet wallet(&configurator);
        EXPECT_EQ(RunningTimers(wallet), std::vector<int> { kFirstRefreshMs }) << "only the first refresh waits";
        // The test does not spin the event loop between the two looks, so the first refresh has
        // had no chance to fire and its 5000 stays in the second list beside the three periodic
        // timers.
        wallet.OnGuiSetupComplete();
        EXPECT_EQ(RunningTimers(wallet), c.running);
    }
}

TEST_F(WalletTest, LookupsFindTheFirstMatchingAccountOrLeaveTheOutputAlone)
{
    Wallet wallet(&m_testnet);
    const auto& accounts = wallet.GetCoreAccounts();
    const auto& handles = wallet.GetAccounts();
    // The sizes are asserted first because the tables below index both lists from 0 to 2.
    ASSERT_EQ(accounts.size(), 3u);
    ASSERT_EQ(handles.size(), 3u);
    for (std::size_t i = 0; i < handles.size(); ++i)
        EXPECT_EQ(&kalvren::wallet::CoreAccounts::Of(*handles[i]), accounts[i]) << "the handles follow the accounts' order";

    // Names match whole and with their case: "bitcoin" fails, and so does the currency code "BTC",
    // which belongs to the asset lookups further down.
    const struct {
        const char* name;
        const kalvren::wallet::WalletAccount* found;
    } byName[] = { { "Bitcoin", handles[0] }, { "Ethereum", handles[1] }, { "Tether USD", handles[2] },
        { "bitcoin", nullptr }, { "BTC", nullptr }, { "", nullptr } };
    for (const auto& c : byName) {
        SCOPED_TRACE(c.name);
        // Starts as null so that one comparison covers both outcomes: a hit must set the matching
        // handle, a miss must leave the null in place.
        kalvren::wallet::WalletAccount* account = nullptr;
        EXPECT_EQ(wallet.GetAccountByName(c.name, account), c.found != nullptr);
        EXPECT_EQ(account, c.found);
    }

    const struct {
        const char* assetName;
        const Account* found;
    } byAsset[] = { { "BTC", accounts[0] }, { "ETH", accounts[1] }, { "USDT", accounts[2] }, { "btc", nullptr },
        { "Bitcoin", nullptr }, { "null", nullptr }, { "XYZ", nullptr } };
    for (const auto& c : byAsset) {
        SCOPED_TRACE(c.assetName);
        // The marker text tells an output left alone from one that was cleared: after a miss such
        // as "btc" both strings must still read "untouched", and the unit must equal a default
        // one.
        std::string address = "untouched";
        std::string htlcAddress = "untouched";
        kalvren::core::api::CurrencyUnit unit;
        EXPECT_EQ(wallet.GetWalletAddressForAssetName(c.assetName, address), c.found != nullptr);
        EXPECT_EQ(wallet.GetHtlcCompatibleAddressForAssetName(c.assetName, htlcAddress), c.found != nullptr);
        EXPECT_EQ(wallet.GetCurrencyUnitByAssetName(c.assetName, unit), c.found != nullptr);
        EXPECT_EQ(address, c.found ? c.found->GetAddress() : "untouched");
        EXPECT_EQ(htlcAddress, c.found ? c.found->GetHtlcCompatibleAddress() : "untouched");
        EXPECT_TRUE(unit == (c.found ? c.found->GetCurrencyUnit() : kalvren::core::api::CurrencyUnit()));
    }
}

TEST_F(WalletTest, AnUnreadableDatabaseIsMovedAsideAndToldOnce)
{
    // The garbage file is written before any wallet exists, so the folder has to be created here
    // first.
    kalvren::syspaths::CreateKalvrenDatabasePath();
    const QString file = kalvren::syspaths::GetKalvrenDatabasePath() + "/unreadable.db";
    const QByteArray garbage("these are no pages of a database");
    ASSERT_TRUE(kalvren::test::WriteFile(file, garbage));
    FixedConfigurator configurator = Configured({ { "net-type", "testnet" } }, "unreadable.db");

    // Declared ahead of both wallets because the connected lambdas hold it by reference; each
    // wallet is destroyed before the list is.
    std::vector<std::pair<NotificationType, QString>> notices;
    {
        Wallet wallet(&configurator);
        QObject::connect(&wallet, &Wallet::Notification,
            [&](NotificationType type, const QString& text) { notices.emplace_back(type, text); });
        // Gives a notice queued during construction time to be delivered, so an empty list means
        // that the wallet is holding it back.
        kalvren::test::Spin(std::chrono::milliseconds(50));
        EXPECT_TRUE(notices.empty()) << "told only once the screens can show it";
        wallet.OnGuiSetupComplete();
        // The second call must not repeat the notice; the count of one below depends on it.
        wallet.OnGuiSetupComplete();
    }
    QStringList told;
    for (const auto& notice : notices)
        told << notice.second;
    ASSERT_EQ(notices.size(), 1u) << told.join('\n').toStdString();
    EXPECT_EQ(notices[0].first, NotificationType::Error);
    const QDir folder(kalvren::syspaths::GetKalvrenDatabasePath());
    // The pattern needs a further dot after "db", so it matches the file that was moved aside but
    // not the new "unreadable.db" in its place.
    const QStringList moved = folder.entryList({ "unreadable.db.*" }, QDir::Files);
    ASSERT_EQ(moved.size(), 1) << moved.join(' ').toStdString();
    EXPECT_TRUE(notices[0].second.contains(folder.filePath(moved[0]))) << notices[0].second.toStdString();
    EXPECT_EQ(kalvren::test::ReadFile(folder.filePath(moved[0])), garbage) << "kept as it was";

    // The new database serves the next start, which has nothing to tell.
    notices.clear();
    Wallet wallet(&configurator);
    QObject::connect(&wallet, &Wallet::Notification,
        [&](NotificationType type, const QString& text) { notices.emplace_back(type, text); });
    wallet.OnGuiSetupComplete();
    EXPECT_TRUE(notices.empty());
}

TEST_F(WalletTest, ADatabaseThatCannotBeOpenedIsTold)
{
    // A folder where the database file should be.
    ASSERT_TRUE(QDir(kalvren::syspaths::GetKalvrenDatabasePath()).mkpath("folder.db"));
    FixedConfigurator configurator = Configured({ { "net-type", "testnet" } }, "folder.db");
    Wallet wallet(&configurator);
    std::vector<QString> notices;
    QObject::connect(
        &wallet, &Wallet::Notification, [&](NotificationType, const QString& text) { notices.push_back(text); });
    // The notice must arrive within this call, as the event loop is not run before the count is
    // checked.
    wallet.OnGuiSetupComplete();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].contains("could not be opened")) << notices[0].toStdString();
}

// The balance each account announced last is what the next start shows before any server
// answers: as the screens show it (a Bitcoin account's unconfirmed change counted, an Ether
// account's pending balance alone). A kept text that is no number is passed over.
TEST_F(WalletTest, EachAccountsLastBalanceIsKeptForTheNextStart)
{
    FixedConfigurator configurator = Configured({ { "net-type", "testnet" } }, "last-balances.db");
    {
        Wallet wallet(&configurator);
        EXPECT_FALSE(wallet.GetLastBalances().Stored(*wallet.GetAccounts()[0])) << "a new database keeps none";
        const auto& accounts = wallet.GetAccounts();
        // The signals are emitted by hand in place of a server's answer. The second one must
        // replace the first: 40000000 with a change of -10000 is stored as 39990000.
        emit accounts[0]->BalanceUpdated({ 40000000, 0 });
        emit accounts[0]->BalanceUpdated({ 40000000, -10000 });
        // For Ether the second figure is kept by itself: 1.5e18 is expected back, neither the 2e18
        // before it nor their sum.
        emit accounts[1]->BalanceUpdated({ uint256_t("2000000000000000000"), int256_t("1500000000000000000") });
        ASSERT_TRUE(kalvren::core::database::KalvrenDatabase().StoreLastBalance("USDT", "not a number"));
    }
    Wallet wallet(&configurator);
    const auto stored = [&](std::size_t account) { return wallet.GetLastBalances().Stored(*wallet.GetAccounts()[account]); };
    EXPECT_EQ(stored(0), std::optional<float100_t>(float100_t("39990000")));
    EXPECT_EQ(stored(1), std::optional<float100_t>(float100_t("1500000000000000000")));
    EXPECT_FALSE(stored(2));
}

TEST_F(WalletTest, RelaysTheSwapAbilityAnswerAndItsWarning)
{
    Wallet wallet(&m_testnet);
    std::vector<std::pair<QUuid, bool>> answers;
    std::vector<QString> notices;
    QObject::connect(&wallet, &Wallet::SwapAbilityChecked,
        [&](bool available, const QUuid& id) { answers.emplace_back(id, available); });
    QObject::connect(
        &wallet, &Wallet::Notification, [&](NotificationType, const QString& text) { notices.push_back(text); });

    // No account pays in an unknown currency.
    const QUuid request = QUuid::createUuid();
    wallet.CheckSwapAbility(
        kalvren::wallet::Role::Taker, kalvren::test::MakeSwapOrder("XYZ", "1", "ETH", "1"), request);
    // The answer comes through the event loop, so the test spins until it arrives or ten seconds
    // pass. No spinning follows, so the warning must have been delivered by the time the wait
    // ends.
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return !answers.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(answers, (std::vector<std::pair<QUuid, bool>> { { request, false } }));
    EXPECT_EQ(notices, std::vector<QString> { "Insufficient funds (spend) to complete the operation." });
}

// Every task queued before the wallet goes has run, or failed, before its accounts are deleted.
TEST_F(WalletTest, DestructionRunsEveryQueuedTaskFirst)
{
    // The futures live outside the block so that they can be examined after the wallet's
    // destructor has returned.
    std::vector<std::future<kalvren::core::api::Balance>> balances;
    std::vector<std::future<kalvren::core::FeeInfo>> fees;
    {
        Wallet wallet(&m_testnet);
        // Fifty rounds over the accounts pile up work faster than it is awaited, so the destructor
        // is likely to meet tasks still in the queue.
        for (int round = 0; round < 50; ++round) {
            wallet.OnUpdateAccountBalances();
            wallet.OnUpdateAccountNetworkFee();
            wallet.OnUpdateAccountsHistory();
            for (Account* account : wallet.GetCoreAccounts()) {
                balances.push_back(account->UpdateBalance());
                fees.push_back(account->UpdateNetworkFee());
            }
        }
    }
    // A zero wait only polls, so a future that is still pending makes the check fail instead of
    // blocking. A task that ended in an exception counts as ready too; get() is not called, since
    // it would rethrow that exception here.
    const auto ready
        = [](const auto& future) { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    EXPECT_TRUE(std::all_of(balances.begin(), balances.end(), ready));
    EXPECT_TRUE(std::all_of(fees.begin(), fees.end(), ready));
}

} // namespace wallet_test
