#include "wallet/Wallet.h"

#include "accounts/BitcoinAccount.h"
#include "accounts/EthereumAccount.h"
#include "electrum/ElectrumObserver.h"
#include "keys/KeyFile.h"
#include "network/NotConnected.h"
#include "orderservice/OrderServiceClient.h"

#include "support/ChainScenes.h"
#include "support/DelayRelay.h"
#include "support/ElectrumServer.h"
#include "support/Ganache.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/LogCapture.h"
#include "support/LoopbackPorts.h"
#include "support/OrderServerProcess.h"
#include "support/PortRetry.h"
#include "support/WalletPeers.h"
#include "swapprocessor/SwapProcessor.h"

#include "SwapOrders.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QUrl>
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
using kalvren::core::api::NotificationType;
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

// The wallet's notices in the order they came.
class Notices : public QObject {
public:
    explicit Notices(const Wallet& wallet)
    {
        connect(&wallet, &Wallet::Notification, this,
            [this](NotificationType type, const QString& text) { m_notices.emplace_back(type, text); });
    }

    // The texts of the notices of that type that contain `part`.
    QStringList Of(NotificationType type, const QString& part = QString()) const
    {
        QStringList texts;
        for (const auto& [each, text] : m_notices) {
            if (each == type && text.contains(part))
                texts << text;
        }
        return texts;
    }
    QString All() const
    {
        QStringList texts;
        for (const auto& [type, text] : m_notices)
            texts << QString::number(static_cast<int>(type)) + " " + text;
        return texts.join('\n');
    }

private:
    std::vector<std::pair<NotificationType, QString>> m_notices;
};

// Every line of every log file, each with its file's name.
QStringList LoggedLines(const kalvren::test::LogCapture& logs)
{
    QStringList lines;
    for (int instance = 0; instance < kalvren::log::kInstanceCount; ++instance) {
        const QString file = QString::fromLatin1(kalvren::log::FileName(instance)).mid(1);
        for (const QString& line : logs.Lines(file))
            lines << file + ": " + line;
    }
    return lines;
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
        configurator = std::make_unique<kalvren::test::FixedConfigurator>(Configuration(servers, "wallet-peer-test.db"));
    }

    static kalvren::config::Config Configuration(const nlohmann::json& servers, const std::string& database)
    {
        return kalvren::config::Config(nlohmann::json {
            { "common", { { "net-type", "testnet" } } },
            { "testnet", { { "database-name", database }, { "servers", servers } } },
        });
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
    Announcements announced(wallet.GetCoreAccounts());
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

// A new user's first run: an empty database is no failed read, and servers that answer are no
// news. Nothing of error level reaches the user or a log while the wallet idles past the time
// after which a failed read of the stored swaps would be told.
TEST_F(WalletPeerTest, ABrandNewWalletIdlesWithoutAnError)
{
    // Only errors are logged.
    const kalvren::test::LogCapture logs(kalvren::log::error);
    nlohmann::json servers = peers->Servers();
    servers["order-server"]["address"] = orderServer->Url().toStdString();
    kalvren::test::FixedConfigurator fresh(Configuration(servers, "brand-new-wallet.db"));
    Wallet wallet(&fresh, nullptr, RegtestSurroundings());
    Notices notices(wallet);
    Announcements announced(wallet.GetCoreAccounts());
    wallet.OnGuiSetupComplete();

    ASSERT_TRUE(SpinUntil([&] { return announced.Complete(); }, 60s)) << "missing:" << announced.Missing();
    // No event marks a failure that is not there: the wallet idles past the grace.
    kalvren::test::Spin(kalvren::swapprocessor::SwapProcessor::kLoadFailureGrace + 2s);
    EXPECT_TRUE(notices.Of(NotificationType::Error).isEmpty()) << notices.All().toStdString();
    EXPECT_TRUE(notices.Of(NotificationType::Warning).isEmpty()) << notices.All().toStdString();
    EXPECT_TRUE(LoggedLines(logs).isEmpty()) << LoggedLines(logs).join('\n').toStdString();
}

// A server that cannot be reached is told once for the whole run of failed reconnects, and once
// when it answers again.
TEST_F(WalletPeerTest, AServerThatCannotBeReachedIsToldOnceAndSoIsItsReturn)
{
    kalvren::test::ElectrumServer& electrum = peers->Bitcoin().Electrum();
    electrum.Kill();
    const std::vector<std::uint16_t> ports = kalvren::test::FreeLoopbackPorts(2);
    const quint16 orderPort = ports[0];
    const quint16 etherPort = ports[1];
    nlohmann::json servers = peers->Servers();
    servers["order-server"]["address"] = QStringLiteral("wss://127.0.0.1:%1").arg(orderPort).toStdString();
    // An Ethereum node that never comes.
    servers["ethereum"]["node"]["address"] = QStringLiteral("http://127.0.0.1:%1").arg(etherPort).toStdString();
    kalvren::test::FixedConfigurator absent(Configuration(servers, "unreachable-servers.db"));

    Wallet wallet(&absent, nullptr, RegtestSurroundings());
    Notices notices(wallet);
    int orderFailures = 0;
    QObject::connect(wallet.GetOrderServiceClient(), &kalvren::orderservice::OrderServiceClient::ConnectionNotification,
        [&](NotificationType type, const QString&) { orderFailures += type == NotificationType::Error ? 1 : 0; });
    wallet.OnGuiSetupComplete();

    const QString bitcoinServer = QStringLiteral("Bitcoin server 127.0.0.1:%1: ").arg(electrum.Port());
    const QString orderServer = QStringLiteral("Order-book server 127.0.0.1:%1: ").arg(orderPort);
    // Several reconnects fail before the servers come.
    ASSERT_TRUE(SpinUntil([&] { return orderFailures >= 3; }, 60s)) << notices.All().toStdString();
    EXPECT_EQ(notices.Of(NotificationType::Warning, bitcoinServer),
        QStringList { bitcoinServer + "connection refused" }) << notices.All().toStdString();
    EXPECT_EQ(notices.Of(NotificationType::Warning, orderServer), QStringList { orderServer + "connection refused" })
        << notices.All().toStdString();
    const QString etherNode = QStringLiteral("Ethereum node 127.0.0.1:%1: ").arg(etherPort);
    EXPECT_TRUE(SpinUntil([&] { return !notices.Of(NotificationType::Warning, etherNode).isEmpty(); }, 30s));
    EXPECT_EQ(notices.Of(NotificationType::Warning, etherNode), QStringList { etherNode + "connection refused" })
        << notices.All().toStdString();

    electrum.Start();
    kalvren::test::OrderServerProcess::Options options;
    options.extraArguments = QStringList { "--listen", QStringLiteral("127.0.0.1:%1").arg(orderPort) };
    std::optional<kalvren::test::OrderServerProcess> lateServer;
    // The port was free when picked; another program may hold it for a while since.
    kalvren::test::RestartOnItsPort(
        [&] {
            try {
                lateServer.emplace(options);
            } catch (const std::runtime_error& error) {
                if (std::string(error.what()).find("Cannot listen") != std::string::npos)
                    throw kalvren::test::PortTakenError(error.what());
                throw;
            }
        },
        30s);
    // The user's refresh: the servers are tried at once, whatever wait had grown meanwhile.
    wallet.RetryUnreachableServersNow();
    ASSERT_TRUE(SpinUntil([&] { return notices.Of(NotificationType::Success).size() >= 2; }, 60s))
        << notices.All().toStdString();
    EXPECT_TRUE(SpinUntil([&] { return wallet.GetOrderServiceClient()->IsConnected(); }, 20s));
    for (const QString& server : { bitcoinServer, orderServer }) {
        const QStringList back = notices.Of(NotificationType::Success, server);
        ASSERT_EQ(back.size(), 1) << notices.All().toStdString();
        EXPECT_TRUE(back.front().startsWith(server + "reachable again after ")) << back.front().toStdString();
        EXPECT_TRUE(back.front().endsWith(" attempts")) << back.front().toStdString();
    }
    EXPECT_EQ(notices.Of(NotificationType::Warning).size(), 3) << notices.All().toStdString();
    EXPECT_TRUE(notices.Of(NotificationType::Error).isEmpty()) << notices.All().toStdString();
}

// The wallet goes while its pool still holds tasks: each of them runs, or fails, before the
// accounts it uses are deleted.
TEST_F(WalletPeerTest, DestructionWithTasksQueuedRunsThemFirst)
{
    std::vector<std::future<Balance>> balances;
    {
        Wallet wallet(configurator.get(), nullptr, RegtestSurroundings());
        Announcements announced(wallet.GetCoreAccounts());
        wallet.OnGuiSetupComplete();
        // Connected: the tasks below go out to the peers.
        ASSERT_TRUE(SpinUntil([&] { return announced.BalancesKnown(); }, 60s));
        wallet.OnUpdateAccountBalances();
        wallet.OnUpdateAccountNetworkFee();
        wallet.OnUpdateAccountsHistory();
        wallet.CheckSwapAbility(kalvren::wallet::Role::Taker, kalvren::test::MakeSwapOrder("BTC", "0.1", "ETH", "1"),
            QUuid::createUuid());
        for (Account* account : wallet.GetCoreAccounts())
            balances.push_back(account->UpdateBalance());
        // Their answers need this thread's event loop, which has not turned since.
        ASSERT_FALSE(std::any_of(balances.begin(), balances.end(), Ready));
    }
    EXPECT_TRUE(std::all_of(balances.begin(), balances.end(), Ready));
}

// The wallet goes while its requests cross slow links (every server behind a relay holding each
// byte 2.5 s each way): its end waits for no server's answer, and its tasks end all the same.
TEST_F(WalletPeerTest, OverSlowLinksItsEndWaitsForNoServer)
{
    using std::chrono::milliseconds;
    nlohmann::json servers = peers->Servers();
    servers["order-server"]["address"] = orderServer->Url().toStdString();
    std::vector<std::unique_ptr<kalvren::test::DelayRelay>> links;
    // The address of a server, made that of a relay in front of it.
    const auto behindRelay = [&links](nlohmann::json& address) {
        QUrl server(QString::fromStdString(address.get<std::string>()));
        links.push_back(std::make_unique<kalvren::test::DelayRelay>(static_cast<std::uint16_t>(server.port())));
        server.setPort(links.back()->Port());
        address = server.toString().toStdString();
    };
    for (nlohmann::json* address : { &servers["order-server"]["address"], &servers["bitcoin"]["node"]["address"],
             &servers["ethereum"]["node"]["address"], &servers["ethereum"]["block-explorer"]["address"] })
        behindRelay(*address);
    kalvren::test::FixedConfigurator relayed(Configuration(servers, "slow-link-stop.db"));

    constexpr milliseconds kLatency = 2500ms;
    std::vector<std::future<Balance>> balances;
    QElapsedTimer ending;
    {
        Wallet wallet(&relayed, nullptr, RegtestSurroundings());
        Announcements announced(wallet.GetCoreAccounts());
        wallet.OnGuiSetupComplete();
        ASSERT_TRUE(SpinUntil([&] { return announced.BalancesKnown(); }, 60s));
        ASSERT_TRUE(SpinUntil([&] { return wallet.GetOrderServiceClient()->IsConnected(); }, 20s));

        // Connected on quick links, which then slow down: the requests below are under way.
        std::uint64_t sent = 0;
        for (const auto& link : links) {
            link->SetLatency(kLatency);
            sent += link->BytesToServer();
        }
        wallet.OnUpdateAccountBalances();
        wallet.OnUpdateAccountsHistory();
        wallet.CheckSwapAbility(kalvren::wallet::Role::Taker, kalvren::test::MakeSwapOrder("BTC", "0.1", "ETH", "1"),
            QUuid::createUuid());
        for (Account* account : wallet.GetCoreAccounts())
            balances.push_back(account->UpdateBalance());
        const auto sentNow = [&links] {
            std::uint64_t bytes = 0;
            for (const auto& link : links)
                bytes += link->BytesToServer();
            return bytes;
        };
        ASSERT_TRUE(SpinUntil([&] { return sentNow() > sent; }, 20s));
        ending.start();
    }
    // Its own work (the stores, the threads) may take a while on a busy machine, though far less
    // than one answer of a server would.
    EXPECT_LT(ending.elapsed(), kLatency.count());
    EXPECT_TRUE(std::all_of(balances.begin(), balances.end(), Ready));
}

// A payment to the wallet shows in its history as soon as the balance it changed is read, not
// at the history timer's next turn (an hour here). Last of the suite: it pays the wallet more.
TEST_F(WalletPeerTest, AChangedBalanceBringsTheHistoryAtOnce)
{
    nlohmann::json servers = peers->Servers();
    servers["order-server"]["address"] = orderServer->Url().toStdString();
    nlohmann::json document = { { "common",
                                    { { "net-type", "testnet" }, { "update-balance-interval-ms", 1000 },
                                        { "update-history-interval-ms", 3600000 } } },
        { "testnet", { { "database-name", "history-follows.db" }, { "servers", servers } } } };
    kalvren::test::FixedConfigurator quickBalances { kalvren::config::Config(document) };
    Wallet wallet(&quickBalances, nullptr, RegtestSurroundings());
    Announcements announced(wallet.GetCoreAccounts());
    wallet.OnGuiSetupComplete();
    ASSERT_TRUE(SpinUntil([&] { return announced.Complete(); }, 60s)) << "missing:" << announced.Missing();

    peers->Bitcoin().Fund(*dynamic_cast<kalvren::BitcoinAccount*>(wallet.GetCoreAccounts()[0]), 20000000);
    kalvren::test::ChainScenes(peers->Ethereum().Node())
        .Send(kalvren::test::Ganache::AccountAddress(9), peers->EtherAddress(), uint256_t("300000000000000000"));

    // Each announcement holds the entries that are new or may still change.
    const auto announces = [&](const char* code, const std::string& entry) {
        const std::vector<std::string> entries = Entries(*announced.Of(code).history);
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    };
    EXPECT_TRUE(SpinUntil([&] { return announces("BTC", "0.2 BTC received"); }, 60s))
        << ::testing::PrintToString(Entries(*announced.Of("BTC").history));
    EXPECT_TRUE(SpinUntil([&] { return announces("ETH", "0.3 ETH received"); }, 60s))
        << ::testing::PrintToString(Entries(*announced.Of("ETH").history));
    EXPECT_EQ(announced.Of("BTC").balance->confirmed, kSatoshiPaid + 20000000);
    EXPECT_EQ(announced.Of("ETH").balance->unconfirmed, int256_t(kWeiPaid + uint256_t("300000000000000000")));
}

// Two Electrum servers over the one node: the first is the account's own, the second its witness,
// followed beside it. The witness's outage is logged under its name and told to nobody; the
// balances come from the first server alone, unread while only the witness answers.
TEST_F(WalletPeerTest, TheFirstServerIsTheAccountsOwnAndTheSecondItsWitness)
{
    const kalvren::test::LogCapture logs(kalvren::log::warning);
    kalvren::test::ElectrumServer& own = peers->Bitcoin().Electrum();
    kalvren::test::ElectrumServer witnessServer(peers->Bitcoin().Node(), QStringLiteral("0.0001"));
    nlohmann::json servers = peers->Servers();
    servers["order-server"]["address"] = orderServer->Url().toStdString();
    servers["bitcoin"]["node"]["address"]
        = { own.Address().toString().toStdString(), witnessServer.Address().toString().toStdString() };
    kalvren::test::FixedConfigurator twoServers(Configuration(servers, "witness-server.db"));

    Wallet wallet(&twoServers, nullptr, RegtestSurroundings());
    Notices notices(wallet);
    Announcements announced(wallet.GetCoreAccounts());
    auto* bitcoin = dynamic_cast<kalvren::BitcoinAccount*>(wallet.GetCoreAccounts()[0]);
    ASSERT_NE(bitcoin, nullptr);
    EXPECT_TRUE(bitcoin->Witnesses().empty()) << "nothing is connected before the start";
    wallet.OnGuiSetupComplete();
    ASSERT_TRUE(SpinUntil([&] { return announced.BalancesKnown() && bitcoin->Witnesses().size() == 1; }, 60s));
    kalvren::electrum::ElectrumObserver* witness = bitcoin->Witnesses().front();
    EXPECT_NE(witness, bitcoin->GetElectrumObserver());
    EXPECT_GE(announced.Of("BTC").balance->confirmed, kSatoshiPaid);

    // The witness's server goes: the account no longer lists it, and reads its balance as before.
    witnessServer.Kill();
    ASSERT_TRUE(SpinUntil([&] { return bitcoin->Witnesses().empty(); }, 30s));
    EXPECT_TRUE(bitcoin->BitcoinObserverIsConnected());
    EXPECT_GE(kalvren::test::AwaitFuture(bitcoin->UpdateBalance()).confirmed, kSatoshiPaid);
    const QString witnessOutage = QStringLiteral("Witness 1 (%1): The server cannot be reached")
                                      .arg(witnessServer.Address().toString());
    const auto witnessLines = [&] { return LoggedLines(logs).filter(witnessOutage); };
    ASSERT_TRUE(SpinUntil([&] { return !witnessLines().isEmpty(); }, 30s)) << LoggedLines(logs).join('\n').toStdString();

    // It comes back; then the account's own server goes while the witness answers: the balance is
    // not read from the witness.
    witnessServer.Start();
    wallet.RetryUnreachableServersNow();
    ASSERT_TRUE(SpinUntil([&] { return bitcoin->Witnesses() == std::vector { witness }; }, 60s));
    own.Kill();
    ASSERT_TRUE(SpinUntil([&] { return !bitcoin->BitcoinObserverIsConnected(); }, 30s));
    EXPECT_EQ(bitcoin->Witnesses(), std::vector { witness });
    EXPECT_THROW(kalvren::test::AwaitFuture(bitcoin->UpdateBalance()), kalvren::core::NotConnected);
    const QString ownServer = QStringLiteral("Bitcoin server 127.0.0.1:%1: ").arg(own.Port());
    EXPECT_TRUE(SpinUntil([&] { return !notices.Of(NotificationType::Warning, ownServer).isEmpty(); }, 30s))
        << notices.All().toStdString();

    own.Start();
    wallet.RetryUnreachableServersNow();
    ASSERT_TRUE(SpinUntil([&] { return bitcoin->BitcoinObserverIsConnected(); }, 60s));
    EXPECT_EQ(witnessLines().size(), 1) << "one outage, logged once: " << witnessLines().join('\n').toStdString();
    // Only the own server's outage and return reach the user.
    const QString witnessPort = QStringLiteral(":%1").arg(witnessServer.Port());
    EXPECT_TRUE(SpinUntil([&] { return !notices.Of(NotificationType::Success, ownServer).isEmpty(); }, 30s))
        << notices.All().toStdString();
    EXPECT_TRUE(notices.Of(NotificationType::Warning, witnessPort).isEmpty()) << notices.All().toStdString();
    EXPECT_TRUE(notices.Of(NotificationType::Success, witnessPort).isEmpty()) << notices.All().toStdString();
    EXPECT_EQ(notices.Of(NotificationType::Warning).size(), 1) << notices.All().toStdString();
}

} // namespace wallet_peer_test
