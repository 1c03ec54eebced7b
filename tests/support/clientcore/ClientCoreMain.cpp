// kalvren-test-clientcore: one client core without screens, for tests that run installations
// as separate processes (support/ClientCoreProcess.h starts it). It has its own data folder,
// key file, database, accounts, order-service client and swap processor. With --electrum its
// Bitcoin account reaches a bcoin regtest node through that Electrum server, with --ethereum its
// Ether and token accounts reach that Ethereum node, and the processor runs the chain steps of
// the chains it reaches; without either it only exchanges the swaps' messages. It takes commands
// as JSON lines on standard input and reports what happens as "event {...}" lines on standard
// output; its first event names its identity and its accounts' addresses. It ends when standard
// input closes.
//
//   kalvren-test-clientcore --server wss://127.0.0.1:PORT --data DIR [--assets BTC,ETH]
//       [--electrum ssl://127.0.0.1:PORT] [--ethereum http://127.0.0.1:PORT]
#include "accounts/Account.h"
#include "accounts/BitcoinAccount.h"
#include "accounts/ERC20Account.h"
#include "accounts/EthereumAccount.h"
#include "common/Clock.h"
#include "common/Log.h"
#include "common/ThreadPool.h"
#include "currency/CurrencyCatalogue.h"
#include "database/DatabaseOrderStore.h"
#include "database/KalvrenDatabase.h"
#include "electrum/ElectrumObserver.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/TokenRegistry.h"
#include "keys/KeyFile.h"
#include "orderservice/OrderServiceClient.h"
#include "swapprocessor/BitcoinLikeWorker.h"
#include "swapprocessor/Erc20LikeWorker.h"
#include "swapprocessor/EtherLikeWorker.h"
#include "swapprocessor/SwapProcessor.h"
#include "swapprocessor/SwapStepDriver.h"

#include "support/BcoinRegtest.h"
#include "support/FixedConfigurator.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kalvren::orderservice::OrderServiceClient;
using kalvren::orderservice::order::Order;
using kalvren::peertopeer::Swap;
using kalvren::peertopeer::protocol::GenericP2pMessage;
using kalvren::swapprocessor::SwapProcessor;
using nlohmann::json;

constexpr const char* kPassword = "client-core-test";

// One write per line: the loggers write to standard output from other threads too.
void Report(const json& event)
{
    const std::string line = "event " + event.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Seconds the host's clock runs ahead of the system's; moved by the "advance" command.
std::atomic<std::int64_t> g_clockOffsetSecs { 0 };

bool OpenDatabase(const QString& dataDirectory)
{
    kalvren::core::database::SqlDatabaseConfig database;
    database.database_name = "swaps-testnet.db";
    database.SetDatabasePath(dataDirectory);
    return kalvren::core::database::KalvrenDatabase::CreateDatabase(database)
        && kalvren::core::database::KalvrenDatabase::CreateOrUpdateTables();
}

bool OpenWallet()
{
    if (KeyFile::isKeyFileExists())
        return KeyFile::LoadKeyFile(kPassword);
    return KeyFile::SaveNewKeyFile(kPassword, false);
}

// Pings soon after the start, so that the Ether and token accounts are usable within a moment.
kalvren::ethereum::EthereumObserverTiming QuickPings()
{
    kalvren::ethereum::EthereumObserverTiming timing;
    timing.pingIntervalMs = 250;
    return timing;
}

// The client core: what the wallet and the application object set up around the processor.
class ClientCore {
public:
    ClientCore(const QString& server, const QStringList& assets, const QString& electrum, const QString& ethereum)
        : m_configurator(kalvren::config::Config(json {
            { "common", { { "net-type", "testnet" } } },
            { "testnet",
                { { "servers",
                    { { "order-server", { { "address", server.toStdString() } } },
                        { "bitcoin", { { "node", { { "address", electrum.toStdString() } } } } },
                        { "ethereum", { { "node", { { "address", ethereum.toStdString() } } } } } } } } },
        }))
        , m_electrum(&m_configurator)
        , m_ethereum(&m_network, &m_configurator, nullptr, QuickPings())
        , m_pool(2)
        , m_client(&m_configurator, &m_signalsParent)
    {
        for (const QString& code : assets) {
            const auto* unit = kalvren::core::GetCurrencyUnitFromCode(code.toStdString());
            if (unit == nullptr)
                continue;
            const auto token = kalvren::ethereum::erc20::FindAddressByName(code.toStdString());
            if (code == QLatin1String("BTC"))
                m_accounts.push_back(std::make_unique<kalvren::BitcoinAccount>(
                    *unit, true, kalvren::test::BcoinRegtest::Network(), &m_electrum, m_pool));
            else if (token)
                m_accounts.push_back(std::make_unique<kalvren::ERC20Account>(*unit, true, &m_ethereum, *token, m_pool));
            else
                m_accounts.push_back(std::make_unique<kalvren::EthereumAccount>(*unit, true, &m_ethereum, m_pool));
        }
        std::vector<kalvren::core::api::Account*> accounts;
        for (const auto& account : m_accounts)
            accounts.push_back(account.get());
        m_client.SetOrderStore(std::make_shared<kalvren::core::database::DatabaseOrderStore>());
        SwapProcessor::Timing timing;
        timing.pass_interval = std::chrono::milliseconds(250);
        // Without a chain to reach the steps could only fail: such a host only exchanges the
        // swaps' messages.
        if (!electrum.isEmpty())
            m_bitcoinWorker = std::make_unique<kalvren::swapprocessor::BitcoinLikeWorker>(
                accounts, kalvren::config::BlockchainSettings());
        if (!ethereum.isEmpty()) {
            m_etherWorker = std::make_unique<kalvren::swapprocessor::EtherLikeWorker>(
                accounts, kalvren::config::BlockchainSettings());
            m_erc20Worker = std::make_unique<kalvren::swapprocessor::Erc20LikeWorker>(
                accounts, kalvren::config::BlockchainSettings());
        }
        if (!electrum.isEmpty() || !ethereum.isEmpty())
            m_stepDriver = std::make_unique<kalvren::swapprocessor::SwapStepDriver>(kalvren::swapprocessor::ChainWorkers {
                m_bitcoinWorker.get(), m_etherWorker.get(), m_erc20Worker.get() });
        m_processor = std::make_unique<SwapProcessor>(accounts, &m_client, m_stepDriver.get(), nullptr, timing);
        Connect();
        if (!electrum.isEmpty())
            m_electrum.Start();
        if (!ethereum.isEmpty())
            m_ethereum.Start();
    }

    ~ClientCore()
    {
        m_processor->Stop();
        m_client.Stop();
        m_electrum.Stop();
        m_ethereum.Stop();
    }

    void Start()
    {
        json identity = { { "event", "identity" }, { "uuid", m_client.NetworkIdentity().id } };
        for (const auto& account : m_accounts)
            identity["addresses"][account->GetCurrencyUnit().code.toStdString()] = account->GetAddress();
        Report(identity);
        m_client.Start();
        m_processor->Start();
        // Loading runs in the background; say when it is done.
        auto* poll = new QTimer(&m_signalsParent);
        QObject::connect(poll, &QTimer::timeout, [this, poll] {
            if (!m_processor->IsLoaded())
                return;
            poll->stop();
            Report({ { "event", "loaded" }, { "in_progress", m_processor->SwapInProgressCount() } });
        });
        poll->start(20);
    }

    void Execute(const json& command)
    {
        const std::string name = command.at("command").get<std::string>();
        if (name == "add") {
            m_client.AddOrder(command.at("order").get<Order>());
        } else if (name == "accept") {
            Order order;
            if (m_client.FindOrder(command.at("id").get<std::string>(), order)) {
                m_processor->RememberAcceptedOrder(order);
                m_client.AcceptOrder(order.id);
            }
        } else if (name == "approve") {
            m_client.ApproveAcceptOrder(command.at("id").get<std::string>());
        } else if (name == "start-processor") {
            m_processor->Start();
        } else if (name == "stop-processor") {
            m_processor->Stop();
            Report({ { "event", "processor-stopped" } });
        } else if (name == "advance") {
            g_clockOffsetSecs += command.at("secs").get<std::int64_t>();
            Report({ { "event", "advanced" } });
        } else if (name == "stored") {
            std::optional<std::vector<Swap>> swaps;
            kalvren::core::database::KalvrenDatabase().GetAllSwaps(swaps);
            Report({ { "event", "stored" }, { "swaps", swaps.value_or(std::vector<Swap> {}) } });
        }
    }

private:
    void Connect()
    {
        QObject::connect(&m_client, &OrderServiceClient::Connected, [] { Report({ { "event", "connected" } }); });
        QObject::connect(&m_client, &OrderServiceClient::Disconnected, [] { Report({ { "event", "disconnected" } }); });
        const auto reportOrder = [](const char* event) {
            return [event](const Order& order) { Report({ { "event", event }, { "order", order } }); };
        };
        QObject::connect(&m_client, &OrderServiceClient::OrderCreated, reportOrder("created"));
        QObject::connect(&m_client, &OrderServiceClient::OrderAccepted, reportOrder("accepted"));
        QObject::connect(&m_client, &OrderServiceClient::OrderAcceptDeclined, reportOrder("accept-declined"));
        // As the application does: the approved taker starts its swap by a swap start to itself.
        QObject::connect(&m_client, &OrderServiceClient::OrderAcceptApproved, [this](const Order& order) {
            Report({ { "event", "approved" }, { "order", order } });
            GenericP2pMessage start;
            start.set_message_id(QUuid::createUuid().toString().toStdString());
            start.set_message_type(kalvren::peertopeer::protocol::swap_start);
            start.mutable_swap_start()->set_order_id(order.id);
            start.mutable_swap_start()->set_maker_id(order.maker.id);
            start.mutable_swap_start()->set_taker_id(m_client.NetworkIdentity().id);
            m_client.SendTo(QString::fromStdString(m_client.NetworkIdentity().id), start);
        });
        QObject::connect(m_client.Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewPointToPointMessage,
            [](const QString& peer, const GenericP2pMessage& message) {
                Report({ { "event", "message" }, { "peer", peer.toStdString() }, { "type", message.message_type() } });
            });
        QObject::connect(m_client.Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewClientDataMessage,
            [this] {
                kalvren::peertopeer::protocol::ClientData data;
                data.set_action(kalvren::peertopeer::protocol::response_client_data_action);
                data.set_is_testnet(true);
                m_client.Send(data);
            });
        QObject::connect(m_processor.get(), &SwapProcessor::SwapUpdated,
            [](const Swap& swap) { Report({ { "event", "swap" }, { "swap", swap } }); });
    }

    kalvren::test::FixedConfigurator m_configurator;
    QObject m_signalsParent;
    QNetworkAccessManager m_network;
    kalvren::electrum::ElectrumObserver m_electrum;
    kalvren::ethereum::EthereumObserver m_ethereum;
    thread_pool m_pool;
    std::vector<std::unique_ptr<kalvren::core::api::Account>> m_accounts;
    OrderServiceClient m_client;
    std::unique_ptr<kalvren::swapprocessor::BitcoinLikeWorker> m_bitcoinWorker;
    std::unique_ptr<kalvren::swapprocessor::EtherLikeWorker> m_etherWorker;
    std::unique_ptr<kalvren::swapprocessor::Erc20LikeWorker> m_erc20Worker;
    std::unique_ptr<kalvren::swapprocessor::SwapStepDriver> m_stepDriver;
    std::unique_ptr<SwapProcessor> m_processor;
};

} // namespace

int main(int argc, char** argv)
{
    QCommandLineParser parser;
    const QCommandLineOption server(
        QStringLiteral("server"), QStringLiteral("Order server URL."), QStringLiteral("URL"));
    const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("Data folder."), QStringLiteral("DIR"));
    const QCommandLineOption assets(QStringLiteral("assets"), QStringLiteral("Account currencies."),
        QStringLiteral("CODES"), QStringLiteral("BTC,ETH"));
    const QCommandLineOption electrum(
        QStringLiteral("electrum"), QStringLiteral("Electrum server URL."), QStringLiteral("URL"));
    const QCommandLineOption ethereum(
        QStringLiteral("ethereum"), QStringLiteral("Ethereum node URL."), QStringLiteral("URL"));
    parser.addOptions({ server, data, assets, electrum, ethereum });
    {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        parser.parse(arguments);
    }
    const QString dataHome = parser.value(data);
    if (dataHome.isEmpty() || !QDir().mkpath(dataHome))
        return 2;
    // Every file of the installation lies below the data folder, which outlives a restart.
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Travoske");
    QApplication::setApplicationName("Ridad");
    kalvren::log::InitLoggers(kalvren::log::info, QDir(dataHome).filePath(QStringLiteral("logs")).toStdString());
    kalvren::common::Clock::SetSource(
        [] { return QDateTime::currentMSecsSinceEpoch() + g_clockOffsetSecs.load() * 1000; });

    const QString dataDirectory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!QDir().mkpath(dataDirectory) || !OpenDatabase(dataDirectory) || !OpenWallet())
        return 1;
    kalvren::BitcoinAccount::RegisterMetaTypes();
    kalvren::EthereumAccount::RegisterMetaTypes();

    auto core = std::make_unique<ClientCore>(
        parser.value(server), parser.value(assets).split(QLatin1Char(',')), parser.value(electrum),
        parser.value(ethereum));
    core->Start();
    std::thread commands([&core, &app] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const json command = json::parse(line, nullptr, false);
            if (command.is_object())
                QMetaObject::invokeMethod(&app, [&core, command] { core->Execute(command); }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    const int result = app.exec();
    commands.join();
    core.reset();
    return result;
}
