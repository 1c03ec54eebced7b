#include "wallet/Wallet.h"

#include "accounts/BitcoinAccount.h"
#include "accounts/EthereumAccount.h"
#include "keys/KeyFile.h"
#include "orderservice/OrderServiceClient.h"

#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/OrderServerProcess.h"
#include "support/WalletPeers.h"

#include "SwapOrders.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A wallet on every real peer: a bcoin regtest node behind the test Electrum server, ganache
// behind the test explorer with the test token, and the order-book server program. Its key file
// is new, and each of its addresses has received one payment before the wallet is made.
namespace wallet_peer_test {

using kalvren::Wallet;
using kalvren::core::AddressHistory;
using kalvren::core::FeeInfo;
using kalvren::core::api::Account;
using kalvren::core::api::Balance;
using kalvren::test::SpinUntil;
using namespace std::chrono_literals;

constexpr std::uint64_t kSatoshiPaid = 50000000;
const uint256_t kWeiPaid("1000000000000000000");
constexpr std::uint64_t kTokenUnitsPaid = 2500000;

// What one account announced, gathered on the main thread.
struct Announced {
    std::optional<Balance> balance;
    std::optional<FeeInfo> fee;
    std::optional<AddressHistory> history;
};

class Announcements : public QObject {
public:
    explicit Announcements(const std::vector<Account*>& accounts)
    {
        for (const Account* account : accounts) {
            Announced& announced = m_announced[account->GetCurrencyUnit().code.toStdString()];
            connect(account, &Account::BalanceUpdated, this,
                [&announced](const Balance& balance) { announced.balance = balance; }, Qt::QueuedConnection);
            connect(account, &Account::NetworkFeeUpdated, this,
                [&announced](const FeeInfo& fee) { announced.fee = fee; }, Qt::QueuedConnection);
            connect(account, &Account::HistoryUpdated, this,
                [&announced](const AddressHistory& history) { announced.history = history; },
                Qt::QueuedConnection);
        }
    }

    // What no announcement has brought yet, for a failure's message; empty once complete.
    std::string Missing() const
    {
        std::string missing;
        for (const auto& [code, each] : m_announced) {
            missing += each.balance ? "" : " " + code + " balance";
            missing += each.fee ? "" : " " + code + " fee";
            missing += each.history ? "" : " " + code + " history";
        }
        return missing;
    }
    bool Complete() const { return Missing().empty(); }
    bool BalancesKnown() const
    {
        const auto known = [](const auto& each) { return each.second.balance.has_value(); };
        return std::all_of(m_announced.begin(), m_announced.end(), known);
    }
    const Announced& Of(const std::string& code) const { return m_announced.at(code); }

private:
    std::map<std::string, Announced> m_announced;
};

bool Ready(const std::future<Balance>& balance) { return balance.wait_for(0s) == std::future_status::ready; }

// Each history entry as "<amount> <code> received" or "... sent".
std::vector<std::string> Entries(const AddressHistory& history)
{
    std::vector<std::string> entries;
    for (const auto& entry : history)
        entries.push_back(entry.amount + " " + entry.currency_name + (entry.direction ? " sent" : " received"));
    return entries;
}

class WalletPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kalvren::BitcoinAccount::RegisterMetaTypes();
        kalvren::EthereumAccount::RegisterMetaTypes();
        ASSERT_FALSE(KeyFile::isKeyFileExists());
        ASSERT_TRUE(KeyFile::SaveNewKeyFile("wallet peer test", false));

        peers = std::make_unique<kalvren::test::WalletPeers>(
            kalvren::test::WalletPeers::Payments { kSatoshiPaid, kWeiPaid, kTokenUnitsPaid });
        orderServer = std::make_unique<kalvren::test::OrderServerProcess>();

        nlohmann::json servers = peers->Servers();
        servers["order-server"]["address"] = orderServer->Url().toStdString();
        configurator = std::make_unique<kalvren::test::FixedConfigurator>(kalvren::config::Config(nlohmann::json {
            { "common", { { "net-type", "testnet" } } },
            { "testnet", { { "database-name", "wallet-peer-test.db" }, { "servers", servers } } },
        }));
    }

    static void TearDownTestSuite()
    {
        configurator.reset();
        orderServer.reset();
        peers.reset();
    }

    static kalvren::WalletSurroundings RegtestSurroundings() { return kalvren::test::WalletPeers::RegtestSurroundings(); }

    static std::unique_ptr<kalvren::test::WalletPeers> peers;
    static std::unique_ptr<kalvren::test::OrderServerProcess> orderServer;
    static std::unique_ptr<kalvren::test::FixedConfigurator> configurator;
};

std::unique_ptr<kalvren::test::WalletPeers> WalletPeerTest::peers;
std::unique_ptr<kalvren::test::OrderServerProcess> WalletPeerTest::orderServer;
std::unique_ptr<kalvren::test::FixedConfigurator> WalletPeerTest::configurator;

TEST_F(WalletPeerTest, TheFirstRefreshFillsEveryAccount)
{
    Wallet wallet(configurator.get(), nullptr, RegtestSurroundings());
    Announcements announced(wallet.GetAccounts());
    wallet.OnGuiSetupComplete();

    // Histories come only from the first refresh: the history timer waits five minutes.
    ASSERT_TRUE(SpinUntil([&] { return announced.Complete(); }, 60s)) << "missing:" << announced.Missing();
    EXPECT_TRUE(SpinUntil([&] { return wallet.GetOrderServiceClient()->IsConnected(); }, 20s));

    const Announced& btc = announced.Of("BTC");
    EXPECT_EQ(btc.balance->confirmed, kSatoshiPaid);
    EXPECT_EQ(btc.balance->unconfirmed, 0);
    EXPECT_GT(btc.fee->GetEstimateFee(), 0);
    EXPECT_EQ(Entries(*btc.history), std::vector<std::string> { "0.5 BTC received" });

    const Announced& eth = announced.Of("ETH");
    EXPECT_EQ(eth.balance->unconfirmed, int256_t(kWeiPaid));
    EXPECT_GT(eth.fee->GetEstimateFee(), 0);
    EXPECT_EQ(Entries(*eth.history), std::vector<std::string> { "1 ETH received" });

    const Announced& usdt = announced.Of("USDT");
    EXPECT_EQ(usdt.balance->unconfirmed, kTokenUnitsPaid);
    EXPECT_GT(usdt.fee->GetEstimateFee(), 0);
    EXPECT_EQ(Entries(*usdt.history), std::vector<std::string> { "2.5 USDT received" });
}

// The wallet goes while its pool still holds tasks: each of them runs, or fails, before the
// accounts it uses are deleted.
TEST_F(WalletPeerTest, DestructionWithTasksQueuedRunsThemFirst)
{
    std::vector<std::future<Balance>> balances;
    {
        Wallet wallet(configurator.get(), nullptr, RegtestSurroundings());
        Announcements announced(wallet.GetAccounts());
        wallet.OnGuiSetupComplete();
        // Connected: the tasks below go out to the peers.
        ASSERT_TRUE(SpinUntil([&] { return announced.BalancesKnown(); }, 60s));
        wallet.OnUpdateAccountBalances();
        wallet.OnUpdateAccountNetworkFee();
        wallet.OnUpdateAccountsHistory();
        wallet.CheckSwapAbility(kalvren::wallet::Role::Taker, kalvren::test::MakeSwapOrder("BTC", "0.1", "ETH", "1"),
            QUuid::createUuid());
        for (Account* account : wallet.GetAccounts())
            balances.push_back(account->UpdateBalance());
        // Their answers need this thread's event loop, which has not turned since.
        ASSERT_FALSE(std::any_of(balances.begin(), balances.end(), Ready));
    }
    EXPECT_TRUE(std::all_of(balances.begin(), balances.end(), Ready));
}

} // namespace wallet_peer_test
