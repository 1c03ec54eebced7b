#include "wallet/Wallet.h"

#include "wallet/AccountFundsReader.h"
#include "wallet/ConnectionNotices.h"
#include "wallet/RaisedFeeNotices.h"
#include "wallet/FileWatch.h"
#include "wallet/LastBalances.h"
#include "wallet/MakerPolicy.h"
#include "wallet/OwnTransactionRefresh.h"
#include "wallet/RefreshIntervals.h"
#include "wallet/SwapAbilityChecker.h"
#include "wallet/SwapFeed.h"
#include "wallet/AcceptHandshake.h"
#include "wallet/AccountKinds.h"
#include "wallet/CoreAccounts.h"
#include "wallet/TradingDesk.h"
#include "wallet/WalletAccount.h"

#include "accounts/FeeCeilings.h"
#include "api/IConfigurator.h"
#include "common/Clock.h"
#include "common/Log.h"
#include "common/SysPaths.h"
#include "config/BlockchainSettings.h"
#include "config/Config.h"
#include "currency/ChainTable.h"
#include "currency/CurrencyCatalogue.h"
#include "database/DatabaseOrderStore.h"
#include "database/KalvrenDatabase.h"
#include "electrum/ElectrumObserver.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/TokenRegistry.h"
#include "orderservice/OrderServiceClient.h"
#include "swapprocessor/BitcoinLikeWorker.h"
#include "swapprocessor/Erc20LikeWorker.h"
#include "swapprocessor/EtherLikeWorker.h"
#include "swapprocessor/SwapProcessor.h"
#include "swapprocessor/SwapStepDriver.h"

#include <QFile>
#include <QStringList>
#include <QTimer>

#include <utility>

namespace kalvren {
namespace {

using core::api::Account;
using core::api::NotificationType;

constexpr auto kWalletLog = log::Common;
constexpr int kFirstRefreshDelayMs = 5000;

// Each account is asked in list order; nobody waits for the answers, which the accounts
// announce themselves.
template <typename Update> void UpdateEach(const std::vector<Account*>& accounts, Update update)
{
    for (Account* account : accounts)
        (account->*update)();
}

// The Bitcoin account's verified headers, in the data folder beside the database, under the
// table's rules and file for the network. A regtest node started anew is a chain of its own whose
// headers kept from an earlier one would outweigh it: its file starts empty with each wallet (a
// sync from its genesis takes a moment). None for a chain the table gives no header rules.
std::optional<BitcoinAccount::HeaderStore> BitcoinHeaderStore(const core::chains::NetForms& net, bool regtest)
{
    syspaths::CreateKalvrenDatabasePath();
    const QString folder = syspaths::GetKalvrenDatabasePath();
    if (regtest) {
        const QString path = folder + QStringLiteral("/headers-regtest.bin");
        QFile::remove(path);
        return BitcoinAccount::HeaderStore { bitcoin::HeaderRules::Regtest(), path };
    }
    if (!net.headers)
        return std::nullopt;
    return BitcoinAccount::HeaderStore { net.headers->rules, folder + '/' + QString::fromStdString(net.headers->file) };
}

// How the notices name a chain's own Electrum server ("Bitcoin server").
QString ElectrumServerTitle(const core::chains::ChainFacts& chain)
{
    return Wallet::tr("%1 server").arg(QString::fromStdString(chain.name));
}

// Opens the configured database in the data folder; what the user must be told about it.
std::optional<QString> OpenDatabase(const config::Config& config)
{
    syspaths::CreateKalvrenDatabasePath();
    core::database::SqlDatabaseConfig database(config);
    database.SetDatabasePath(syspaths::GetKalvrenDatabasePath());
    const auto opened = core::database::KalvrenDatabase::OpenForUse(database);
    if (opened.movedAsideTo) {
        return Wallet::tr("The local database could not be read. It was moved to %1 and a new one was made: the swaps "
                  "and history kept in it are no longer shown.")
            .arg(*opened.movedAsideTo);
    }
    if (!opened.ready) {
        KLOG(kWalletLog, log::error) << "The local database " << database.GetDatabaseFile() << " cannot be used";
        return Wallet::tr("The local database %1 could not be opened: swaps and history cannot be kept.")
            .arg(database.GetDatabaseFile());
    }
    return std::nullopt;
}

} // namespace

Wallet::Wallet(core::api::IConfigurator* configurator, QObject* parent, const WalletSurroundings& surroundings)
    : WalletInterface(parent)
    , m_pool(ChoosePoolSize(surroundings.hardwareThreads))
    , m_configurator(configurator)
    , m_background(m_pool)
    , m_balanceTimer(new QTimer(this))
    , m_networkFeeTimer(new QTimer(this))
    , m_historyTimer(new QTimer(this))
    , m_firstRefresh(new QTimer(this))
    , m_ethereum(std::make_unique<ethereum::EthereumObserver>(configurator))
    , m_client(std::make_unique<orderservice::OrderServiceClient>(configurator, this))
    , m_connectionNotices(std::make_unique<wallet::ConnectionNotices>())
{
    // An unreadable configuration leaves every setting at its default.
    config::Config config;
    configurator->GetConfig(config);
    m_startupNotice = OpenDatabase(config);

    BitcoinAccount::RegisterMetaTypes();
    EthereumAccount::RegisterMetaTypes();

    const auto watch = [this](core::api::INetworkService* service, const QString& server, const QString& address) {
        m_connectionNotices->Watch(service, server, address);
        m_serverNames[service] = QStringLiteral("%1 %2").arg(server, address);
    };
    for (const core::chains::ChainFacts& chain : core::chains::Table()) {
        if (chain.electrum_server_key.empty())
            continue;
        auto& observer = m_electrum[chain.code];
        observer = std::make_unique<electrum::ElectrumObserver>(configurator, chain.electrum_server_key);
        watch(observer.get(), ElectrumServerTitle(chain),
            wallet::HostAndPort(config.GetNodeServerAddress(chain.electrum_server_key)));
        // The chain's other servers: witnesses, not watched for the user, whose notices are the first's.
        auto& witnesses = m_witnesses[chain.code];
        const auto& servers = m_electrumServers[chain.code] = config.GetNodeServerAddresses(chain.electrum_server_key);
        for (std::size_t index = 1; index < servers.size(); ++index)
            witnesses.push_back(std::make_unique<electrum::ElectrumObserver>(
                configurator, chain.electrum_server_key, nullptr, electrum::ElectrumObserverTiming(), index));
    }
    watch(m_ethereum.get(), tr("Ethereum node"), wallet::HostAndPort(config.GetEthereumNodeServerAddress()));
    m_connectionNotices->WatchPart(m_ethereum.get(), QStringLiteral("etherscan "), tr("Block explorer"),
        wallet::HostAndPort(config.GetEthereumBlockExplorerServerAddress()));
    const std::optional<QUrl> orderServer = config.GetOrderServerAddress();
    m_orderBookConfigured = orderServer && config::NamesAServer(*orderServer);
    if (m_orderBookConfigured)
        watch(m_client.get(), tr("Order-book server"), wallet::HostAndPort(orderServer));
    connect(m_connectionNotices.get(), &wallet::ConnectionNotices::Notification, this, &Wallet::Notification);
    connect(m_connectionNotices.get(), &wallet::ConnectionNotices::ReachabilityChanged, this,
        &Wallet::ReachabilityChanged);

    m_client->SetOrderStore(std::make_shared<core::database::DatabaseOrderStore>());
    m_client->Start();

    CreateAccounts(config, surroundings);
    m_lastBalances = std::make_unique<wallet::LastBalances>(m_handles);

    const auto intervals = wallet::RefreshIntervals::FromConfig(config);
    m_balanceTimer->setInterval(intervals.balanceMs);
    m_networkFeeTimer->setInterval(intervals.networkFeeMs);
    m_historyTimer->setInterval(intervals.historyMs);
    connect(m_balanceTimer, &QTimer::timeout, this, &Wallet::OnUpdateAccountBalances);
    connect(m_networkFeeTimer, &QTimer::timeout, this, &Wallet::OnUpdateAccountNetworkFee);
    connect(m_historyTimer, &QTimer::timeout, this, &Wallet::OnUpdateAccountsHistory);

    const wallet::AccountFundsReader funds(m_accounts);
    m_checker = std::make_unique<wallet::SwapAbilityChecker>(funds.Units(), funds);
    connect(m_checker.get(), &wallet::SwapAbilityChecker::SwapAbilityChecked, this, &Wallet::SwapAbilityChecked);
    connect(m_checker.get(), &wallet::SwapAbilityChecker::Notification, this, &Wallet::Notification);

    // Without a readable settings file every step waits for one confirmation.
    config::BlockchainSettings confirmations;
    configurator->GetBlockchainSettings(confirmations);
    m_bitcoinWorker = std::make_unique<swapprocessor::BitcoinLikeWorker>(m_accounts, confirmations);
    m_etherWorker = std::make_unique<swapprocessor::EtherLikeWorker>(m_accounts, confirmations);
    m_erc20Worker = std::make_unique<swapprocessor::Erc20LikeWorker>(m_accounts, confirmations);
    m_stepDriver = std::make_unique<swapprocessor::SwapStepDriver>(
        swapprocessor::ChainWorkers { m_bitcoinWorker.get(), m_etherWorker.get(), m_erc20Worker.get() });
    m_processor = std::make_unique<swapprocessor::SwapProcessor>(
        m_accounts, m_client.get(), m_pool, m_stepDriver.get(), nullptr, surroundings.swapTiming);
    FollowElectrumChains();
    connect(m_processor.get(), &swapprocessor::SwapProcessor::SwapsLoadFailed, this,
        [this](const QString& text) { emit Notification(NotificationType::Error, text); }, Qt::QueuedConnection);
    m_ownTransactionRefresh = std::make_unique<wallet::OwnTransactionRefresh>(m_accounts);
    connect(m_processor.get(), &swapprocessor::SwapProcessor::SwapUpdated, m_ownTransactionRefresh.get(),
        &wallet::OwnTransactionRefresh::OnSwapChanged, Qt::QueuedConnection);
    m_desk = std::make_unique<wallet::TradingDesk>(*m_client, *m_processor, *m_checker, config.IsTestnet());
    m_handshake = std::make_unique<wallet::AcceptHandshake>(*m_client, *m_desk, *m_checker);
    m_makerPolicy = std::make_unique<wallet::MakerPolicy>(*m_desk, *m_handshake);
    m_swapFeed = std::make_unique<wallet::SwapFeed>(*m_processor, m_background);
    m_raisedFeeNotices = std::make_unique<wallet::RaisedFeeNotices>(common::Clock::Now());
    connect(m_processor.get(), &swapprocessor::SwapProcessor::SwapUpdated, m_raisedFeeNotices.get(),
        &wallet::RaisedFeeNotices::OnSwapUpdated, Qt::QueuedConnection);
    connect(m_raisedFeeNotices.get(), &wallet::RaisedFeeNotices::Notification, this, &Wallet::Notification);
    connect(m_processor.get(), &swapprocessor::SwapProcessor::Stopped, this, &Wallet::SwapsPaused);

    m_firstRefresh->setSingleShot(true);
    m_firstRefresh->setTimerType(Qt::CoarseTimer);
    connect(m_firstRefresh, &QTimer::timeout, this, [this] {
        OnUpdateAccountBalances();
        OnUpdateAccountNetworkFee();
        OnUpdateAccountsHistory();
    });
    m_firstRefresh->start(kFirstRefreshDelayMs);

    const QString configFile = configurator->ConfigFileName();
    if (!configFile.isEmpty()) {
        m_configWatch = std::make_unique<wallet::FileWatch>(configFile);
        connect(m_configWatch.get(), &wallet::FileWatch::Changed, this, &Wallet::OnConfigFileChanged);
    }
}

Wallet::~Wallet()
{
    m_configWatch.reset();
    // The services' disconnections at the end are no news.
    m_connectionNotices.reset();
    AbandonNetworkWork();
    // Checks wait on account tasks; those not started yet are dropped. The checker goes before
    // the desk and the handshake: its answers are emitted on its own threads, and one still being
    // emitted must not meet their disconnection as it goes.
    m_checker.reset();
    m_makerPolicy.reset();
    m_handshake.reset();
    m_desk.reset();
    m_swapFeed.reset();
    m_ownTransactionRefresh.reset();
    m_processor->Stop();
    // A header sync waits for answers that only this thread delivers.
    const auto stopHeaders = [](BitcoinAccount& bitcoin) { bitcoin.StopHeaderChain(); };
    const auto noHeaders = [](EthereumAccount&) {};
    for (Account* account : m_accounts)
        wallet::kinds::VisitAccount(*account, stopHeaders, noHeaders, noHeaders);
    m_pool.wait_until_idle();
    EachElectrumObserver(&electrum::ElectrumObserver::Stop);
    m_ethereum->Stop();
    m_client->Stop();
    // The processor goes before the accounts: a worker that outlived Stop's wait still uses them.
    m_processor.reset();
    m_lastBalances.reset();
    m_handles.clear();
    m_ownedHandles.clear();
    m_accounts.clear();
    m_ownedAccounts.clear();
    m_witnesses.clear();
    m_droppedWitnesses.clear();
    m_electrum.clear();
    m_ethereum.reset();
    m_client.reset();
}

void Wallet::AbandonNetworkWork()
{
    for (QTimer* timer : { m_firstRefresh, m_balanceTimer, m_networkFeeTimer, m_historyTimer })
        timer->stop();
    // The swaps' steps under the processor's own mark; the rest under the pool's.
    if (m_processor->IsStarted())
        m_processor->RequestStop();
    m_pool.AbandonUnmarkedWork();
}

core::api::IPeerToPeerProvider* Wallet::GetPeerToPeerProvider() const { return m_client.get(); }

bool Wallet::SwapsRunning() const { return m_processor->IsStarted(); }

int Wallet::SwapsInProgress() const { return m_processor->SwapInProgressCount(); }

void Wallet::PauseSwaps() { m_processor->RequestStop(); }

void Wallet::ResumeSwaps() { m_processor->Start(); }

bool Wallet::GetAccountByName(const std::string& name, wallet::WalletAccount*& account) const
{
    for (wallet::WalletAccount* each : m_handles) {
        if (each->GetCurrencyUnit().name.toStdString() == name) {
            account = each;
            return true;
        }
    }
    return false;
}

bool Wallet::GetWalletAddressForAssetName(const std::string& assetName, std::string& address) const
{
    return GetAddressForAssetName(assetName, &Account::GetAddress, address);
}

bool Wallet::GetHtlcCompatibleAddressForAssetName(const std::string& assetName, std::string& address) const
{
    return GetAddressForAssetName(assetName, &Account::GetHtlcCompatibleAddress, address);
}

bool Wallet::GetCurrencyUnitByAssetName(const std::string& assetName, core::api::CurrencyUnit& unit) const
{
    for (const Account* account : m_accounts) {
        if (account->GetCurrencyUnit().asset_name.toStdString() == assetName) {
            unit = account->GetCurrencyUnit();
            return true;
        }
    }
    return false;
}

void Wallet::CheckSwapAbility(wallet::Role role, const orderservice::order::Order& order, const QUuid& requestId)
{
    m_checker->CheckSwapAbility(role, order, requestId);
}

void Wallet::EachElectrumObserver(void (electrum::ElectrumObserver::*step)()) const
{
    for (const auto& [code, observer] : m_electrum) {
        (observer.get()->*step)();
        for (const auto& witness : m_witnesses.at(code))
            (witness.get()->*step)();
    }
}

void Wallet::OnConfigFileChanged()
{
    using Reread = core::api::IConfigurator::Reread;
    const Reread outcome = m_configurator->RereadConfig();
    if (outcome != Reread::Served) {
        if (std::exchange(m_lastReread, outcome) != outcome) {
            KLOG(kWalletLog, log::warning)
                << m_configurator->ConfigFileName()
                << (outcome == Reread::OtherNetwork ? " selects the other network, which is used from the next start"
                                                    : " cannot be read or parsed")
                << "; the servers in use stay as they are";
        }
        return;
    }
    m_lastReread = outcome;
    config::Config config;
    m_configurator->GetConfig(config);
    for (const core::chains::ChainFacts& chain : core::chains::Table()) {
        if (!chain.electrum_server_key.empty())
            FollowElectrumServers(chain, config.GetNodeServerAddresses(chain.electrum_server_key));
    }
}

void Wallet::FollowElectrumServers(const core::chains::ChainFacts& chain, const std::vector<QUrl>& servers)
{
    std::vector<QUrl>& applied = m_electrumServers.at(chain.code);
    if (servers == applied)
        return;
    electrum::ElectrumObserver& own = *m_electrum.at(chain.code);
    const bool running = own.GetServiceState() == core::api::IService::ServiceState::Running;

    // A server named before keeps its observer and connection; a new one gets its own, which reads
    // its address from the configuration just read.
    auto& witnesses = m_witnesses.at(chain.code);
    std::vector<std::unique_ptr<electrum::ElectrumObserver>> named(servers.empty() ? 0 : servers.size() - 1);
    for (std::size_t index = 1; index < servers.size(); ++index) {
        auto& witness = named[index - 1];
        for (std::size_t earlier = 1; earlier < applied.size() && !witness; ++earlier) {
            if (witnesses[earlier - 1] && applied[earlier] == servers[index])
                witness = std::move(witnesses[earlier - 1]);
        }
        if (witness)
            continue;
        witness = std::make_unique<electrum::ElectrumObserver>(
            m_configurator, chain.electrum_server_key, nullptr, electrum::ElectrumObserverTiming(), index);
        if (running)
            witness->Start();
    }
    witnesses.swap(named);
    const auto noWitnesses = [](EthereumAccount&) {};
    const auto showWitnesses = [this, &chain](BitcoinAccount& bitcoin) {
        if (bitcoin.GetCurrencyUnit().code.toStdString() == chain.code)
            bitcoin.SetWitnesses(WitnessesOf(chain.code));
    };
    for (Account* account : m_accounts)
        wallet::kinds::VisitAccount(*account, showWitnesses, noWitnesses, noWitnesses);
    // Out of the account's hands first, then stopped.
    for (auto& dropped : named) {
        if (!dropped)
            continue;
        dropped->Stop();
        m_droppedWitnesses.push_back(std::move(dropped));
    }

    const std::optional<QUrl> first = servers.empty() ? std::nullopt : std::optional<QUrl>(servers.front());
    const std::optional<QUrl> before = applied.empty() ? std::nullopt : std::optional<QUrl>(applied.front());
    applied = servers;
    if (first != before) {
        const QString address = wallet::HostAndPort(first);
        m_connectionNotices->Readdress(&own, address);
        m_serverNames[&own] = QStringLiteral("%1 %2").arg(ElectrumServerTitle(chain), address);
        own.ReconnectNow();
        emit ReachabilityChanged();
    }
    QStringList names;
    for (const QUrl& server : servers)
        names << server.toString();
    KLOG(kWalletLog, log::info) << "Electrum servers for " << chain.code
                                << " now: " << (names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", ")));
}

std::vector<electrum::ElectrumObserver*> Wallet::WitnessesOf(const std::string& code) const
{
    std::vector<electrum::ElectrumObserver*> witnesses;
    for (const auto& witness : m_witnesses.at(code))
        witnesses.push_back(witness.get());
    return witnesses;
}

void Wallet::FollowElectrumChains()
{
    // A new block, or a change at the wallet's address, is what a swap waiting on a Bitcoin-like
    // chain waits for: the processor looks at once instead of at its next pass.
    for (const auto& [code, observer] : m_electrum)
        connect(observer.get(), &electrum::ElectrumObserver::NewNotification, m_processor.get(),
            &swapprocessor::SwapProcessor::ChainMoved);
    const auto noHeaders = [](EthereumAccount&) {};
    const auto followHeaders = [this](BitcoinAccount& bitcoin) {
        const auto observer = m_electrum.find(bitcoin.GetCurrencyUnit().code.toStdString());
        if (observer != m_electrum.end())
            connect(observer->second.get(), &core::api::INetworkService::Connected, &bitcoin,
                [&bitcoin] { bitcoin.SubscribeNewBlockHeaders(); });
    };
    for (Account* account : m_accounts)
        wallet::kinds::VisitAccount(*account, followHeaders, noHeaders, noHeaders);
}

void Wallet::RetryUnreachableServersNow() const
{
    EachElectrumObserver(&electrum::ElectrumObserver::RetryNow);
    m_ethereum->RetryNow();
    m_client->RetryNow();
}

void Wallet::OnGuiSetupComplete()
{
    if (m_startupNotice)
        emit Notification(NotificationType::Error, *std::exchange(m_startupNotice, std::nullopt));
    EachElectrumObserver(&electrum::ElectrumObserver::Start);
    m_ethereum->Start();
    m_balanceTimer->start();
    m_networkFeeTimer->start();
    m_historyTimer->start();
    m_processor->Start();
}

const core::api::INetworkService* Wallet::ServiceOf(const Account* account) const
{
    const auto node = [this](const EthereumAccount&) -> const core::api::INetworkService* { return m_ethereum.get(); };
    const auto electrumServer = [this](const BitcoinAccount& bitcoin) -> const core::api::INetworkService* {
        const auto observer = m_electrum.find(bitcoin.GetCurrencyUnit().code.toStdString());
        return observer == m_electrum.end() ? nullptr : observer->second.get();
    };
    return wallet::kinds::VisitAccount(*account, electrumServer, node, node);
}

QString Wallet::AccountServerName(const wallet::WalletAccount& account) const
{
    const auto name = m_serverNames.find(ServiceOf(&wallet::CoreAccounts::Of(account)));
    return name == m_serverNames.end() ? QString() : name->second;
}

bool Wallet::AccountServerUnreachable(const wallet::WalletAccount& account) const
{
    const auto* service = ServiceOf(&wallet::CoreAccounts::Of(account));
    return m_connectionNotices && service && m_connectionNotices->IsUnreachable(service);
}

bool Wallet::OrderBookUnreachable() const
{
    return m_connectionNotices && m_connectionNotices->IsUnreachable(m_client.get());
}

void Wallet::OnUpdateAccountsHistory() const { UpdateEach(m_accounts, &Account::UpdateHistory); }

void Wallet::OnUpdateAccountNetworkFee() const { UpdateEach(m_accounts, &Account::UpdateNetworkFee); }

void Wallet::OnUpdateAccountBalances() const { UpdateEach(m_accounts, &Account::UpdateBalance); }

void Wallet::CreateAccounts(const config::Config& config, const WalletSurroundings& surroundings)
{
    const bool testnet = config.IsTestnet();
    for (const core::chains::ChainFacts& chain : core::chains::Table()) {
        if (!wallet::kinds::IsKnown(chain.account))
            continue;
        const bitcoin::Network forms = surroundings.bitcoinNetwork.value_or(chain.Forms(testnet).address_forms);
        const core::api::CurrencyUnit* unit = core::GetCurrencyUnitFromCode(chain.code);
        std::unique_ptr<Account> account
            = unit ? CreateAccount(*unit, chain, testnet, forms, surroundings.bitcoinNetwork.has_value()) : nullptr;
        if (!account) {
            KLOG(kWalletLog, log::error) << "No account for " << chain.code;
            continue;
        }
        account->SetFeeCeilings(FeeCeilings::FromConfig(config, testnet, unit));
        account->SetLocalChain(surroundings.localChains);
        m_accounts.push_back(account.get());
        m_ownedHandles.push_back(std::make_unique<wallet::WalletAccount>(*account));
        m_handles.push_back(m_ownedHandles.back().get());
        m_ownedAccounts.push_back(std::move(account));
    }
}

std::unique_ptr<Account> Wallet::CreateAccount(const core::api::CurrencyUnit& unit,
    const core::chains::ChainFacts& chain, bool testnet, const bitcoin::Network& bitcoinNetwork, bool regtest)
{
    return wallet::kinds::VisitKind(
        chain.account,
        [&]() -> std::unique_ptr<Account> {
            const auto observer = m_electrum.find(chain.code);
            if (observer == m_electrum.end())
                return nullptr;
            auto bitcoin = std::make_unique<BitcoinAccount>(
                unit, testnet, bitcoinNetwork, observer->second.get(), m_pool, BitcoinHeaderStore(chain.Forms(testnet), regtest));
            bitcoin->SetWitnesses(WitnessesOf(chain.code));
            return bitcoin;
        },
        [&] { return std::make_unique<EthereumAccount>(unit, testnet, m_ethereum.get(), m_pool); },
        [&]() -> std::unique_ptr<Account> {
            const auto contract = ethereum::erc20::FindAddressByName(unit.code.toStdString());
            if (!contract)
                return nullptr;
            return std::make_unique<ERC20Account>(unit, testnet, m_ethereum.get(), *contract, m_pool);
        });
}

bool Wallet::GetAddressForAssetName(
    const std::string& assetName, std::string (Account::*form)() const, std::string& address) const
{
    const core::api::CurrencyUnit* unit = core::GetCurrencyUnitFromAssetName(assetName);
    if (unit == nullptr)
        return false;
    for (const Account* account : m_accounts) {
        if (account->GetCurrencyUnit().code == unit->code) {
            address = (account->*form)();
            return true;
        }
    }
    return false;
}

} // namespace kalvren
