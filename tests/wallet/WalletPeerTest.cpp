#include "wallet/Wallet.h"

#include "accounts/BitcoinAccount.h"
#include "accounts/EthereumAccount.h"
#include "common/SysPaths.h"
#include "config/KalvrenConfigurator.h"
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
#include <QFile>
#include <QSaveFile>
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
    // The peers' servers and the order-book server's.
    static nlohmann::json SuiteServers()
    {
        nlohmann::json servers = peers->Servers();
        servers["order-server"]["address"] = orderServer->Url().toStdString();
        return servers;
    }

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

// The program's own "config.json", which the configurator of the program serves, saved over while
// a wallet runs as editors save it; gone with this object.
class ConfigFile {
public:
    ConfigFile() { kalvren::syspaths::CreateKalvrenConfigPath(); }
    ~ConfigFile() { QFile::remove(Name()); }
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    static QString Name() { return kalvren::config::KalvrenConfigurator::GetConfigFileName(); }
    // A new file put in the old one's place.
    static void Replace(const QByteArray& content)
    {
        QSaveFile file(Name());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        ASSERT_TRUE(file.commit());
    }
    // The file written over where it is.
    static void Overwrite(const QByteArray& content)
    {
        QFile file(Name());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(content), content.size());
    }
};

// A wallet whose configuration is the program's own file, which a test saves over while it runs.
struct LiveConfigWallet {
    // `servers`: the suite's; the Bitcoin ones are each file's own.
    explicit LiveConfigWallet(nlohmann::json servers) : suiteServers(std::move(servers)) {}

    // The file's text: the suite's servers with `electrum` as the Bitcoin ones, on the network `net`.
    QByteArray Content(const std::vector<QUrl>& electrum, const std::string& net = "testnet") const
    {
        nlohmann::json servers = suiteServers;
        servers["bitcoin"]["node"]["address"] = nlohmann::json::array();
        for (const QUrl& server : electrum)
            servers["bitcoin"]["node"]["address"].push_back(server.toString().toStdString());
        const nlohmann::json document = { { "common", { { "net-type", net } } },
            { net, { { "database-name", "live-config.db" }, { "servers", servers } } } };
        return QByteArray::fromStdString(document.dump());
    }

    // Starts the wallet on a file naming `electrum`; returns once its account's own server is connected.
    void StartOn(const std::vector<QUrl>& electrum)
    {
        file.Replace(Content(electrum));
        // Read as at a start-up, over what an earlier test of the program left in the run's cache.
        ASSERT_EQ(configurator.RereadConfig(), kalvren::core::api::IConfigurator::Reread::Served);
        wallet = std::make_unique<Wallet>(&configurator, nullptr, kalvren::test::WalletPeers::RegtestSurroundings());
        notices = std::make_unique<Notices>(*wallet);
        bitcoin = dynamic_cast<kalvren::BitcoinAccount*>(wallet->GetCoreAccounts()[0]);
        ASSERT_NE(bitcoin, nullptr);
        QObject::connect(bitcoin->GetElectrumObserver(), &kalvren::core::api::INetworkService::Connected,
            [this] { ++ownConnections; });
        wallet->OnGuiSetupComplete();
        ASSERT_TRUE(SpinUntil([&] { return bitcoin->BitcoinObserverIsConnected(); }, 60s));
    }

    // The logged lines that contain `part`; every line for an empty one.
    QStringList Logged(const QString& part = QString()) const { return LoggedLines(logs).filter(part); }
    std::string AllLogged() const { return Logged().join('\n').toStdString(); }
    QString ServerName() const { return wallet->AccountServerName(*wallet->GetAccounts()[0]); }

    const nlohmann::json suiteServers;
    const kalvren::test::LogCapture logs { kalvren::log::info };
    ConfigFile file;
    kalvren::config::KalvrenConfigurator configurator;
    std::unique_ptr<Wallet> wallet;
    std::unique_ptr<Notices> notices;
    kalvren::BitcoinAccount* bitcoin = nullptr;
    // The connections the account's own observer made.
    int ownConnections = 0;
};

// A server added to the file while the wallet runs becomes the account's witness; a file that
// names only that server makes it the account's own at once: the first server's process may go,
// and the balance still reads. Neither move is an outage for the user.
TEST_F(WalletPeerTest, TheElectrumServersOfTheFileAreUsedWithoutARestart)
{
    kalvren::test::ElectrumServer first(peers->Bitcoin().Node(), QStringLiteral("0.0001"));
    kalvren::test::ElectrumServer second(peers->Bitcoin().Node(), QStringLiteral("0.0001"));
    LiveConfigWallet live(SuiteServers());
    ASSERT_NO_FATAL_FAILURE(live.StartOn({ first.Address() }));
    kalvren::BitcoinAccount* bitcoin = live.bitcoin;
    EXPECT_TRUE(bitcoin->Witnesses().empty());
    const QString firstName = QStringLiteral("Bitcoin server 127.0.0.1:%1").arg(first.Port());
    EXPECT_EQ(live.ServerName(), firstName);

    // Most editors save a new file in the old one's place.
    live.file.Replace(live.Content({ first.Address(), second.Address() }));
    ASSERT_TRUE(SpinUntil([&] { return bitcoin->Witnesses().size() == 1; }, 30s)) << live.AllLogged();
    kalvren::electrum::ElectrumObserver* witness = bitcoin->Witnesses().front();
    EXPECT_NE(witness, bitcoin->GetElectrumObserver());
    EXPECT_EQ(live.ownConnections, 1) << "the account's own server keeps its connection";
    EXPECT_EQ(live.ServerName(), firstName);
    const QString both = QStringLiteral("Electrum servers for BTC now: %1, %2")
                             .arg(first.Address().toString(), second.Address().toString());
    EXPECT_EQ(live.Logged(both).size(), 1) << live.AllLogged();

    // Then written over in place, with the second server alone.
    live.file.Overwrite(live.Content({ second.Address() }));
    ASSERT_TRUE(SpinUntil([&] { return live.ownConnections >= 2 && bitcoin->BitcoinObserverIsConnected(); }, 30s))
        << live.AllLogged();
    EXPECT_TRUE(bitcoin->Witnesses().empty());
    EXPECT_EQ(witness->GetServiceState(), kalvren::core::api::IService::ServiceState::Stopped)
        << "the dropped witness is stopped";
    first.Kill();
    EXPECT_GE(kalvren::test::AwaitFuture(bitcoin->UpdateBalance()).confirmed, kSatoshiPaid);
    EXPECT_TRUE(bitcoin->BitcoinObserverIsConnected());
    EXPECT_EQ(live.ServerName(), QStringLiteral("Bitcoin server 127.0.0.1:%1").arg(second.Port()));
    const QString alone = QStringLiteral("Electrum servers for BTC now: %1").arg(second.Address().toString());
    const QStringList lines = live.Logged(alone);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const QString& line) { return line.endsWith(alone); }), 1)
        << live.AllLogged();
    // Leaving the first server was no outage of it. (A request whose line went out in the moment
    // between the two connections waits for its deadline, and may be told as a slow answer.)
    EXPECT_TRUE(live.notices->Of(NotificationType::Warning, firstName).isEmpty()) << live.notices->All().toStdString();
    EXPECT_TRUE(live.notices->Of(NotificationType::Warning, QStringLiteral("disconnected")).isEmpty())
        << live.notices->All().toStdString();
}

// A file that does not parse, or that selects the other network, changes nothing and is logged
// once; the next good one is applied.
TEST_F(WalletPeerTest, AConfigFileThatCannotBeUsedChangesNothingAndIsLoggedOnce)
{
    kalvren::test::ElectrumServer& own = peers->Bitcoin().Electrum();
    kalvren::test::ElectrumServer second(peers->Bitcoin().Node(), QStringLiteral("0.0001"));
    LiveConfigWallet live(SuiteServers());
    ASSERT_NO_FATAL_FAILURE(live.StartOn({ own.Address() }));
    kalvren::BitcoinAccount* bitcoin = live.bitcoin;
    const QString ownName = live.ServerName();

    const QString unreadable = QStringLiteral("config.json cannot be read or parsed");
    live.file.Overwrite(QByteArrayLiteral("{ \"common\": "));
    ASSERT_TRUE(SpinUntil([&] { return !live.Logged(unreadable).isEmpty(); }, 30s)) << live.AllLogged();
    EXPECT_TRUE(bitcoin->Witnesses().empty());

    // The other network's section, naming servers of another chain.
    const QString otherNetwork = QStringLiteral("config.json selects the other network");
    live.file.Replace(live.Content({ second.Address(), own.Address() }, "mainnet"));
    ASSERT_TRUE(SpinUntil([&] { return !live.Logged(otherNetwork).isEmpty(); }, 30s)) << live.AllLogged();
    EXPECT_TRUE(bitcoin->Witnesses().empty());
    EXPECT_EQ(live.ServerName(), ownName);
    EXPECT_EQ(live.ownConnections, 1);

    live.file.Replace(live.Content({ own.Address(), second.Address() }));
    ASSERT_TRUE(SpinUntil([&] { return bitcoin->Witnesses().size() == 1; }, 30s)) << live.AllLogged();
    EXPECT_EQ(live.Logged(unreadable).size(), 1) << live.AllLogged();
    EXPECT_EQ(live.Logged(otherNetwork).size(), 1) << live.AllLogged();
    EXPECT_EQ(live.Logged(QStringLiteral("Electrum servers for BTC now: ")).size(), 1) << live.AllLogged();
    EXPECT_EQ(live.ServerName(), ownName);
    EXPECT_EQ(live.ownConnections, 1);
}

} // namespace wallet_peer_test
