// kalvren-test-clientcore: one client core without screens, for tests that run installations
// as separate processes (support/ClientCoreProcess.h starts it). It has its own data folder,
// key file, database, accounts, order-service client and swap processor; it takes commands as
// JSON lines on standard input and reports what happens as "event {...}" lines on standard
// output. It ends when standard input closes. As the maker's trade page does, it answers a
// taker's order confirmation for one of its orders with its own swap-ability check.
//
// Bare, it has accounts of its own: with --electrum its Bitcoin account reaches a bcoin regtest
// node through that Electrum server, with --ethereum its Ether and token accounts reach that
// node, and the processor runs the chain steps of the chains it reaches; without either it only
// exchanges the swaps' messages. With --wallet it is a whole wallet (kalvren::Wallet)
// configured by the config.json and blockchain-settings.json of its data folder, its accounts
// on the chains those name.
//
//   kalvren-test-clientcore --server wss://127.0.0.1:PORT --data DIR [--assets BTC,ETH]
//       [--electrum ssl://127.0.0.1:PORT] [--ethereum http://127.0.0.1:PORT]
//   kalvren-test-clientcore --wallet --data DIR [--regtest]
//
// A whole wallet reports each of its notifications for the user as a "notice" event with its
// level ("info", "warning" or "error", as the notifications log shows it) and text.
//
// The key file of the data folder is opened, or made, with the password of --password, else
// with a fixed test password.
#include "accounts/Account.h"
#include "accounts/BitcoinAccount.h"
#include "accounts/ERC20Account.h"
#include "accounts/EthereumAccount.h"
#include "accounts/aleth/CommonData.h"
#include "bitcoin/Codecs.h"
#include "common/Clock.h"
#include "common/Log.h"
#include "common/ThreadPool.h"
#include "config/KalvrenConfigurator.h"
#include "currency/CurrencyCatalogue.h"
#include "database/DatabaseOrderStore.h"
#include "database/KalvrenDatabase.h"
#include "electrum/ElectrumObserver.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/TokenRegistry.h"
#include "bitcoin/Codecs.h"
#include "bitcoin/Endorsement.h"
#include "bitcoin/Transaction.h"
#include "keys/KeyFile.h"
#include "keys/KeyGenerator.h"
#include "network/Error.h"
#include "orderservice/OrderServiceClient.h"
#include "process/ProcessStores.h"
#include "swapprocessor/BitcoinLikeWorker.h"
#include "swapprocessor/Erc20LikeWorker.h"
#include "swapprocessor/EtherLikeWorker.h"
#include "swapprocessor/SwapProcessor.h"
#include "swapprocessor/SwapStepDriver.h"
#include "wallet/SwapAbilityChecker.h"
#include "wallet/TradingDesk.h"
#include "utils/Utils.h"
#include "wallet/Wallet.h"

#include "support/BcoinRegtest.h"
#include "support/ProgramArguments.h"
#include "support/FixedConfigurator.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kalvren::orderservice::OrderServiceClient;
using kalvren::orderservice::order::Order;
using kalvren::peertopeer::Swap;
using kalvren::peertopeer::protocol::GenericP2pMessage;
using kalvren::swapprocessor::SwapProcessor;
using kalvren::wallet::TradingDesk;
using nlohmann::json;

constexpr const char* kTestPassword = "client-core-test";

// One write per line: the loggers write to standard output from other threads too.
void Report(const json& event)
{
    const std::string line = "event " + event.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Seconds the host's clock runs ahead of the system's; moved by the "advance" command.
std::atomic<std::int64_t> g_clockOffsetSecs { 0 };
// Whether a bare installation's checks find its accounts empty; set by the "funds" command.
std::atomic<bool> g_noFunds { false };

bool OpenDatabase(const QString& dataDirectory)
{
    kalvren::core::database::SqlDatabaseConfig database;
    database.database_name = "swaps-testnet.db";
    database.SetDatabasePath(dataDirectory);
    return kalvren::core::database::KalvrenDatabase::CreateDatabase(database)
        && kalvren::core::database::KalvrenDatabase::CreateOrUpdateTables();
}

bool OpenWallet(const QString& password)
{
    if (KeyFile::isKeyFileExists())
        return KeyFile::LoadKeyFile(password);
    return KeyFile::SaveNewKeyFile(password, false);
}

// What the processor is stepped with in every host: short passes.
SwapProcessor::Timing HostTiming()
{
    SwapProcessor::Timing timing;
    timing.pass_interval = std::chrono::milliseconds(250);
    return timing;
}

// The parts of an installation the host drives.
class Installation {
public:
    virtual ~Installation() = default;
    virtual OrderServiceClient& Client() = 0;
    virtual SwapProcessor& Processor() = 0;
    virtual TradingDesk& Desk() = 0;
    virtual const std::vector<kalvren::core::api::Account*>& Accounts() const = 0;
    // Starts what talks to the networks and steps the swaps.
    virtual void Start() = 0;
    // Starts a swap-ability check; the receiver given to OnChecked hears its answer.
    virtual void CheckSwapAbility(kalvren::wallet::Role role, const Order& order, const QUuid& id) = 0;
    virtual void OnChecked(QObject* receiver, std::function<void(bool, const QUuid&)> answer) = 0;
};

// Pings soon after the start, so that the Ether and token accounts are usable within a moment.
kalvren::ethereum::EthereumObserverTiming QuickPings()
{
    kalvren::ethereum::EthereumObserverTiming timing;
    timing.pingIntervalMs = 250;
    return timing;
}

// A bare installation's funds as the swap-ability check sees them: ample on every account and no
// fees, or nothing at all after the "funds" command said so. Some reach no chain to read funds
// from, and none is paid more than its swaps need.
kalvren::wallet::AccountFunds AmpleFunds(
    kalvren::wallet::Role, const Order&, const kalvren::core::api::CurrencyUnit&)
{
    kalvren::wallet::AccountFunds funds;
    funds.balance.confirmed = g_noFunds ? 0 : std::numeric_limits<uint256_t>::max();
    return funds;
}

// The headers of the host's regtest Bitcoin account, in its data folder; a node started anew is a
// chain of its own, so the file starts empty with each run.
kalvren::BitcoinAccount::HeaderStore RegtestHeaderStore()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/headers-regtest.bin");
    QFile::remove(path);
    return { kalvren::bitcoin::HeaderRules::Regtest(), path };
}

// Accounts of the host's own, each reaching its chain when one is given, with a processor that
// runs the chain steps of the chains reached, and a desk whose checks always find ample funds.
class BareInstallation : public Installation {
public:
    BareInstallation(const QString& server, const QStringList& assets, const QString& electrum, const QString& ethereum)
        : m_configurator(kalvren::config::Config(json {
            { "common", { { "net-type", "testnet" } } },
            { "testnet",
                { { "servers",
                    { { "order-server", { { "address", server.toStdString() } } },
                        { "bitcoin", { { "node", { { "address", electrum.toStdString() } } } } },
                        { "ethereum", { { "node", { { "address", ethereum.toStdString() } } } } } } } } },
        }))
        , m_electrum(&m_configurator, "bitcoin")
        , m_ethereum(&m_configurator, nullptr, QuickPings())
        , m_pool(2)
        , m_client(&m_configurator, &m_signalsParent)
        , m_reachesBitcoin(!electrum.isEmpty())
        , m_reachesEthereum(!ethereum.isEmpty())
    {
        for (const QString& code : assets) {
            const auto* unit = kalvren::core::GetCurrencyUnitFromCode(code.toStdString());
            if (unit == nullptr)
                continue;
            const auto token = kalvren::ethereum::erc20::FindAddressByName(code.toStdString());
            if (code == QLatin1String("BTC"))
                m_ownedAccounts.push_back(std::make_unique<kalvren::BitcoinAccount>(*unit, true,
                    kalvren::test::BcoinRegtest::Network(), &m_electrum, m_pool, RegtestHeaderStore()));
            else if (token)
                m_ownedAccounts.push_back(
                    std::make_unique<kalvren::ERC20Account>(*unit, true, &m_ethereum, *token, m_pool));
            else
                m_ownedAccounts.push_back(std::make_unique<kalvren::EthereumAccount>(*unit, true, &m_ethereum, m_pool));
            m_accounts.push_back(m_ownedAccounts.back().get());
        }
        m_client.SetOrderStore(std::make_shared<kalvren::core::database::DatabaseOrderStore>());
        // Without a chain to reach the steps could only fail.
        kalvren::swapprocessor::ChainWorkers workers;
        if (m_reachesBitcoin) {
            m_bitcoinWorker = std::make_unique<kalvren::swapprocessor::BitcoinLikeWorker>(
                m_accounts, kalvren::config::BlockchainSettings());
            workers.bitcoin_like = m_bitcoinWorker.get();
        }
        if (m_reachesEthereum) {
            m_etherWorker = std::make_unique<kalvren::swapprocessor::EtherLikeWorker>(
                m_accounts, kalvren::config::BlockchainSettings());
            m_erc20Worker = std::make_unique<kalvren::swapprocessor::Erc20LikeWorker>(
                m_accounts, kalvren::config::BlockchainSettings());
            workers.ether_like = m_etherWorker.get();
            workers.erc20_like = m_erc20Worker.get();
        }
        if (m_reachesBitcoin || m_reachesEthereum)
            m_steps = std::make_unique<kalvren::swapprocessor::SwapStepDriver>(workers);
        m_processor = std::make_unique<SwapProcessor>(m_accounts, &m_client, m_pool, m_steps.get(), nullptr, HostTiming());
        std::vector<kalvren::core::api::CurrencyUnit> units;
        for (const kalvren::core::api::Account* account : m_accounts)
            units.push_back(account->GetCurrencyUnit());
        m_checker = std::make_unique<kalvren::wallet::SwapAbilityChecker>(units, &AmpleFunds);
        kalvren::config::Config config;
        m_configurator.GetConfig(config);
        m_desk = std::make_unique<TradingDesk>(m_client, *m_processor, *m_checker, config.IsTestnet());
    }

    ~BareInstallation() override
    {
        m_desk.reset();
        m_checker.reset();
        m_processor->Stop();
        m_client.Stop();
        m_electrum.Stop();
        m_ethereum.Stop();
    }

    OrderServiceClient& Client() override { return m_client; }
    SwapProcessor& Processor() override { return *m_processor; }
    TradingDesk& Desk() override { return *m_desk; }
    const std::vector<kalvren::core::api::Account*>& Accounts() const override { return m_accounts; }
    void CheckSwapAbility(kalvren::wallet::Role role, const Order& order, const QUuid& id) override
    {
        m_checker->CheckSwapAbility(role, order, id);
    }
    void OnChecked(QObject* receiver, std::function<void(bool, const QUuid&)> answer) override
    {
        QObject::connect(m_checker.get(), &kalvren::wallet::SwapAbilityChecker::SwapAbilityChecked, receiver,
            std::move(answer), Qt::QueuedConnection);
    }
    void Start() override
    {
        if (m_reachesBitcoin)
            m_electrum.Start();
        if (m_reachesEthereum)
            m_ethereum.Start();
        m_client.Start();
        m_processor->Start();
    }

private:
    kalvren::test::FixedConfigurator m_configurator;
    QObject m_signalsParent;
    kalvren::electrum::ElectrumObserver m_electrum;
    kalvren::ethereum::EthereumObserver m_ethereum;
    thread_pool m_pool;
    std::vector<std::unique_ptr<kalvren::core::api::Account>> m_ownedAccounts;
    std::vector<kalvren::core::api::Account*> m_accounts;
    OrderServiceClient m_client;
    const bool m_reachesBitcoin;
    const bool m_reachesEthereum;
    std::unique_ptr<kalvren::swapprocessor::BitcoinLikeWorker> m_bitcoinWorker;
    std::unique_ptr<kalvren::swapprocessor::EtherLikeWorker> m_etherWorker;
    std::unique_ptr<kalvren::swapprocessor::Erc20LikeWorker> m_erc20Worker;
    std::unique_ptr<kalvren::swapprocessor::SwapStepDriver> m_steps;
    std::unique_ptr<SwapProcessor> m_processor;
    std::unique_ptr<kalvren::wallet::SwapAbilityChecker> m_checker;
    std::unique_ptr<TradingDesk> m_desk;
};

// The wallet as the application makes it, on the configuration files of the data folder.
class WalletInstallation : public Installation {
public:
    explicit WalletInstallation(bool regtest)
        : m_wallet(&m_configurator, nullptr, Surroundings(regtest))
    {
        // What the application object would post to the user.
        QObject::connect(&m_wallet, &kalvren::Wallet::Notification,
            [](kalvren::core::api::NotificationType type, const QString& text) {
                using kalvren::core::api::NotificationType;
                const char* level = type == NotificationType::Warning ? "warning"
                    : type >= NotificationType::Error                 ? "error"
                                                                      : "info";
                Report({ { "event", "notice" }, { "level", level }, { "text", text.toStdString() } });
            });
    }

    OrderServiceClient& Client() override { return *m_wallet.GetOrderServiceClient(); }
    SwapProcessor& Processor() override { return *m_wallet.GetSwapProcessor(); }
    TradingDesk& Desk() override { return *m_wallet.GetTradingDesk(); }
    const std::vector<kalvren::core::api::Account*>& Accounts() const override { return m_wallet.GetCoreAccounts(); }
    void Start() override { m_wallet.OnGuiSetupComplete(); }
    void CheckSwapAbility(kalvren::wallet::Role role, const Order& order, const QUuid& id) override
    {
        m_wallet.CheckSwapAbility(role, order, id);
    }
    void OnChecked(QObject* receiver, std::function<void(bool, const QUuid&)> answer) override
    {
        QObject::connect(
            &m_wallet, &kalvren::Wallet::SwapAbilityChecked, receiver, std::move(answer), Qt::QueuedConnection);
    }

private:
    static kalvren::WalletSurroundings Surroundings(bool regtest)
    {
        kalvren::WalletSurroundings surroundings;
        surroundings.hardwareThreads = 2;
        if (regtest)
            surroundings.bitcoinNetwork = kalvren::test::BcoinRegtest::Network();
        surroundings.swapTiming = HostTiming();
        return surroundings;
    }

    kalvren::config::KalvrenConfigurator m_configurator;
    kalvren::Wallet m_wallet;
};

// The client core: what the application object sets up around an installation.
class ClientCore {
public:
    explicit ClientCore(std::unique_ptr<Installation> installation)
        : m_installation(std::move(installation))
        , m_client(m_installation->Client())
        , m_processor(m_installation->Processor())
        , m_desk(m_installation->Desk())
    {
        Connect();
    }

    // A processor held by "hold-at" lets go, so that it can stop.
    ~ClientCore() { ReleaseHold(); }

    void Start()
    {
        Report({ { "event", "identity" }, { "uuid", m_client.NetworkIdentity().id } });
        json accounts = json::object();
        for (const kalvren::core::api::Account* account : m_installation->Accounts()) {
            accounts[account->GetCurrencyUnit().code.toStdString()]
                = { { "address", account->GetAddress() }, { "htlc", account->GetHtlcCompatibleAddress() } };
        }
        Report({ { "event", "accounts" }, { "accounts", accounts } });
        m_installation->Start();
        // Loading runs in the background; say when it is done.
        auto* poll = new QTimer(&m_signalsParent);
        QObject::connect(poll, &QTimer::timeout, [this, poll] {
            if (!m_processor.IsLoaded())
                return;
            poll->stop();
            Report({ { "event", "loaded" }, { "in_progress", m_processor.SwapInProgressCount() } });
        });
        poll->start(20);
    }

    void Execute(const json& command)
    {
        const std::string name = command.at("command").get<std::string>();
        if (name == "add") {
            m_desk.PlaceOrder(command.at("order").get<Order>());
        } else if (name == "accept") {
            m_desk.AcceptOrder(command.at("id").get<std::string>());
        } else if (name == "ask") {
            Ask(command.at("id").get<std::string>(), command.at("message_id").get<std::string>());
        } else if (name == "approve") {
            m_desk.ApproveAccept(command.at("id").get<std::string>());
        } else if (name == "approve-unchecked") {
            // As an installation without the desk's check approves.
            m_client.ApproveAcceptOrder(command.at("id").get<std::string>());
        } else if (name == "decline") {
            m_client.DeclineAcceptOrder(command.at("id").get<std::string>());
        } else if (name == "start-processor") {
            m_processor.Start();
        } else if (name == "stop-processor") {
            m_processor.Stop();
            Report({ { "event", "processor-stopped" } });
        } else if (name == "advance") {
            g_clockOffsetSecs += command.at("secs").get<std::int64_t>();
            Report({ { "event", "advanced" } });
        } else if (name == "stored") {
            Report({ { "event", "stored" }, { "swaps", StoredSwaps() } });
        } else if (name == "send-data") {
            Report({ { "event", "sent-data" }, { "sent", SendSwapData(command) } });
        } else if (name == "send-request") {
            Report({ { "event", "sent-request" }, { "sent", SendSwapRequest(command) } });
        } else if (name == "funds") {
            g_noFunds = !command.at("ample").get<bool>();
            Report({ { "event", "funds" } });
        } else if (name == "confirms") {
            // "check" answers each request with a check, "hold" keeps them until "release-confirms",
            // "ignore" never answers.
            m_confirms = command.at("answer").get<std::string>();
            Report({ { "event", "confirms" } });
        } else if (name == "history") {
            ReportHistory();
        } else if (name == "send") {
            Send(command.at("code").get<std::string>(), command.at("to").get<std::string>(),
                command.at("amount").get<std::string>());
        } else if (name == "redeem-btc-htlc") {
            RedeemBitcoinHtlc(command);
        } else if (name == "hold-at") {
            m_holdState = command.at("state").get<int>();
            Report({ { "event", "holding" } });
        } else if (name == "release-hold") {
            ReleaseHold();
            Report({ { "event", "hold-released" } });
        } else if (name == "release-confirms") {
            for (const auto& [peer, request] : std::exchange(m_heldConfirms, {}))
                AnswerOrderConfirm(peer, request);
        }
    }

private:
    // Runs every account's history pass and then reports the stored history, all that the
    // history page shows, as one "history" event, with "error" naming the passes that failed. A
    // pass waits on the network, which this thread carries, so a timer collects the passes
    // instead of waiting for them.
    void ReportHistory()
    {
        auto passes = std::make_shared<std::vector<std::future<kalvren::core::AddressHistory>>>();
        for (kalvren::core::api::Account* account : m_installation->Accounts())
            passes->push_back(account->UpdateHistory());
        auto* poll = new QTimer(&m_signalsParent);
        QObject::connect(poll, &QTimer::timeout, [passes, poll] {
            for (const auto& pass : *passes) {
                if (pass.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                    return;
            }
            poll->stop();
            poll->deleteLater();
            std::string error;
            for (auto& pass : *passes) {
                try {
                    pass.get();
                } catch (const kalvren::core::Error& failure) {
                    error += failure.message + "; ";
                } catch (const std::exception& failure) {
                    error += std::string(failure.what()) + "; ";
                }
            }
            std::optional<kalvren::core::AddressHistory> stored;
            if (!kalvren::core::database::KalvrenDatabase().GetAllTransactionHistory(stored))
                error += "the stored history could not be read; ";
            json entries = json::array();
            for (const kalvren::core::AddressHistoryEntry& entry : stored.value_or(kalvren::core::AddressHistory {})) {
                entries.push_back({ { "tx_hash", entry.tx_hash }, { "amount", entry.amount },
                    { "currency", entry.currency_name }, { "sent", entry.direction },
                    { "from", entry.from.value_or(std::vector<std::string> {}) },
                    { "to", entry.to.value_or(std::vector<std::string> {}) }, { "mined", entry.mined },
                    { "fee", entry.fee ? json(*entry.fee) : json() } });
            }
            Report({ { "event", "history" }, { "entries", entries }, { "error", error } });
        });
        poll->start(20);
    }

    // Pays `amount` (whole coins) of the account `code` to `to` as the send dialog does, and
    // reports a "sent" event with the transaction's "hash", or its "error". A broadcast whose
    // answer never came (a busy node may still take it in) reports the transaction's own hash:
    // the caller's look at the chain decides, as the dialog's does. Building and broadcasting
    // wait on the network, which this thread carries: they run on a thread of their own, and a
    // timer collects the result.
    void Send(const std::string& code, const std::string& to, const std::string& amount)
    {
        kalvren::core::api::Account* account = nullptr;
        for (kalvren::core::api::Account* candidate : m_installation->Accounts()) {
            if (candidate->GetCurrencyUnit().code.toStdString() == code)
                account = candidate;
        }
        if (account == nullptr) {
            Report({ { "event", "sent" }, { "error", "no account " + code } });
            return;
        }
        const auto sentOrLost = [](std::future<std::string> sent, const std::string& ownHash) {
            try {
                return sent.get();
            } catch (const kalvren::core::Error& failure) {
                if (failure.code == kalvren::core::Error::kNoAnswer)
                    return ownHash;
                throw;
            }
        };
        auto sending = std::make_shared<std::future<std::string>>(std::async(std::launch::async, [=] {
            if (auto* bitcoin = dynamic_cast<kalvren::BitcoinAccount*>(account)) {
                kalvren::BitcoinAccount::SendBuildParams params;
                params.address = to;
                params.amount = amount;
                const auto built = bitcoin->BuildTransactionForSend(params).get();
                if (built.error)
                    throw std::runtime_error(built.error_text);
                const kalvren::bitcoin::Transaction& transaction = built.data.transaction;
                return sentOrLost(bitcoin->SendTransaction(transaction), kalvren::bitcoin::EncodeHash(transaction.Hash()));
            }
            auto* ether = dynamic_cast<kalvren::EthereumAccount*>(account);
            if (ether == nullptr)
                throw std::runtime_error("no way to send " + code);
            kalvren::EthereumAccount::SendBuildParams params;
            params.destination = to;
            params.amount = amount;
            auto* token = dynamic_cast<kalvren::ERC20Account*>(account);
            const auto built = token ? token->BuildTransactionForSend(params).get() : ether->BuildTransactionForSend(params).get();
            if (built.error)
                throw std::runtime_error(built.error_message);
            const dev::eth::Transaction& transaction = built.transaction_data.transaction;
            const auto own = transaction.sha3();
            return sentOrLost(ether->SendTransaction(transaction), dev::toHex(own.begin(), own.end(), "0x"));
        }));
        auto* poll = new QTimer(&m_signalsParent);
        QObject::connect(poll, &QTimer::timeout, [sending, poll] {
            if (sending->wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return;
            poll->stop();
            poll->deleteLater();
            try {
                Report({ { "event", "sent" }, { "hash", sending->get() } });
            } catch (const kalvren::core::Error& failure) {
                Report({ { "event", "sent" }, { "error", failure.message } });
            } catch (const std::exception& failure) {
                Report({ { "event", "sent" }, { "error", failure.what() } });
            }
        });
        poll->start(20);
    }

    // As a taker that redeems by a route of its own: spends the HTLC output "vout" of "txid"
    // (holding "satoshi") with the redeem branch of "script" and the "secret", signed with the
    // key of its Bitcoin account as the script asks, but pays what "fee" leaves to the witness
    // key hash "payee" (40 hex digits), an address it never declared. Reports a "redeemed-htlc"
    // event with the transaction's "hash", or its "error".
    void RedeemBitcoinHtlc(const json& command)
    {
        kalvren::BitcoinAccount* bitcoin = nullptr;
        for (kalvren::core::api::Account* candidate : m_installation->Accounts()) {
            if (auto* found = dynamic_cast<kalvren::BitcoinAccount*>(candidate))
                bitcoin = found;
        }
        const auto decode = [](const std::string& hex) {
            const auto bytes = kalvren::bitcoin::DecodeBase16(hex);
            if (!bytes)
                throw std::runtime_error("not hex: " + hex);
            return *bytes;
        };
        try {
            if (bitcoin == nullptr)
                throw std::runtime_error("no Bitcoin account");
            const auto funding = kalvren::bitcoin::DecodeHash(command.at("txid").get<std::string>());
            if (!funding)
                throw std::runtime_error("not a transaction hash");
            const auto value = command.at("satoshi").get<std::uint64_t>();
            const kalvren::bitcoin::Script script(decode(command.at("script").get<std::string>()));
            const std::vector<std::uint8_t> payee = decode(command.at("payee").get<std::string>());
            kalvren::crypto::Hash160 payeeHash {};
            if (payee.size() != payeeHash.size())
                throw std::runtime_error("not a key hash");
            std::copy(payee.begin(), payee.end(), payeeHash.begin());
            kalvren::bitcoin::Transaction transaction(2,
                { kalvren::bitcoin::Input(kalvren::bitcoin::OutPoint(*funding, command.at("vout").get<std::uint32_t>()),
                    kalvren::bitcoin::Script(), kalvren::bitcoin::Input::kFinalSequence) },
                { kalvren::bitcoin::Output(value - command.at("fee").get<std::uint64_t>(),
                    kalvren::bitcoin::Script::PayWitnessKeyHash(payeeHash)) },
                0);
            const auto& keys = kalvren::KeyGenerator::Instance();
            const std::string path = bitcoin->GetDerivationPath();
            secure_bytes_t secret = keys.GetRawPrivateKey(path);
            kalvren::bitcoin::SecretKey key {};
            if (secret.size() != key.size())
                throw std::runtime_error("no key");
            std::copy(secret.begin(), secret.end(), key.begin());
            kalvren::utils::Wipe(secret);
            const auto endorsement = kalvren::bitcoin::CreateEndorsement(key, script, transaction, 0,
                kalvren::bitcoin::sighash::kAll, kalvren::bitcoin::SignatureVersion::WitnessV0, value);
            if (!endorsement)
                throw std::runtime_error("no signature");
            transaction.GetInputs()[0].SetWitness(kalvren::bitcoin::Witness(
                { *endorsement, keys.GetRawPublicKey(path), decode(command.at("secret").get<std::string>()), { 0x01 },
                    script.GetBytes() }));
            const std::string hash = kalvren::bitcoin::EncodeHash(transaction.Hash());
            auto sending = std::make_shared<std::future<std::string>>(bitcoin->SendTransaction(transaction));
            auto* poll = new QTimer(&m_signalsParent);
            QObject::connect(poll, &QTimer::timeout, [sending, poll, hash] {
                if (sending->wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                    return;
                poll->stop();
                poll->deleteLater();
                try {
                    sending->get();
                    Report({ { "event", "redeemed-htlc" }, { "hash", hash } });
                } catch (const kalvren::core::Error& failure) {
                    Report({ { "event", "redeemed-htlc" }, { "error", failure.message } });
                } catch (const std::exception& failure) {
                    Report({ { "event", "redeemed-htlc" }, { "error", failure.what() } });
                }
            });
            poll->start(20);
        } catch (const std::exception& failure) {
            Report({ { "event", "redeemed-htlc" }, { "error", failure.what() } });
        }
    }

    // Asks the maker of the book's order `orderId` whether it can still swap it, as the markets
    // page does before it accepts; the answer is reported as a "message" event with "confirm".
    void Ask(const std::string& orderId, const std::string& messageId)
    {
        Order order;
        if (!m_client.FindOrder(orderId, order))
            return;
        GenericP2pMessage message;
        message.set_message_id(QUuid::createUuid().toString().toStdString());
        message.set_message_type(kalvren::peertopeer::protocol::order_confirm);
        auto* request = message.mutable_order_confirm();
        request->set_message_id(messageId);
        request->set_action(kalvren::peertopeer::protocol::request_swap_ability_action);
        request->set_order_id(orderId);
        m_client.SendTo(QString::fromStdString(order.maker.network_identity.id), message);
    }

    static std::vector<Swap> StoredSwaps()
    {
        std::optional<std::vector<Swap>> swaps;
        kalvren::core::database::KalvrenDatabase().GetAllSwaps(swaps);
        return swaps.value_or(std::vector<Swap> {});
    }

    // A counterpart's lie, worded by the test: a swap-data message made from the stored swap
    // `id` after the command's "alpha" and "beta" members are written over its chain states
    // (each member as the stored document names it), with the command's "action" and
    // "success", sent to the counterpart at once and past the send queue. Whether the swap was
    // there to make it from.
    bool SendSwapData(const json& command)
    {
        const std::string id = command.at("id").get<std::string>();
        for (Swap& swap : StoredSwaps()) {
            if (swap.id != id)
                continue;
            kalvren::peertopeer::from_json(command.value("alpha", json::object()), swap.alpha_blockchain_state);
            kalvren::peertopeer::from_json(command.value("beta", json::object()), swap.beta_blockchain_state);
            const std::string peer = swap.role == Swap::Role::Taker
                ? swap.maker.network_identity.id
                : (swap.taker ? swap.taker->network_identity.id : std::string());
            GenericP2pMessage message;
            message.set_message_id(QUuid::createUuid().toString().toStdString());
            message.set_message_type(kalvren::peertopeer::protocol::swap_data);
            *message.mutable_swap_data() = swap.CreateSwapData(
                command.at("action").get<kalvren::peertopeer::protocol::SwapDataActionType>(),
                command.at("success").get<bool>());
            m_client.SendTo(QString::fromStdString(peer), message);
            return true;
        }
        return false;
    }

    // A taker's swap request for the book's order "id" made from the terms of its stored swap
    // "like": its secret hash, expiries and addresses, as a lying taker would send them again.
    bool SendSwapRequest(const json& command)
    {
        const std::string id = command.at("id").get<std::string>();
        const std::string like = command.at("like").get<std::string>();
        Order order;
        if (!m_client.FindOrder(id, order))
            return false;
        for (const Swap& swap : StoredSwaps()) {
            if (swap.id != like || swap.role != Swap::Role::Taker)
                continue;
            GenericP2pMessage message;
            message.set_message_id(QUuid::createUuid().toString().toStdString());
            message.set_message_type(kalvren::peertopeer::protocol::swap_request);
            *message.mutable_swap_request() = swap.CreateSwapRequest();
            message.mutable_swap_request()->set_order_id(id);
            m_client.SendTo(QString::fromStdString(order.maker.network_identity.id), message);
            return true;
        }
        return false;
    }

    // As the maker's trade page: a request for one of our own orders is answered with our check
    // of it, any other at once with a refusal.
    void OnOrderConfirm(const QString& peer, const kalvren::peertopeer::protocol::OrderConfirm& request)
    {
        if (request.action() != kalvren::peertopeer::protocol::request_swap_ability_action)
            return;
        Report({ { "event", "confirm-request" }, { "order_id", request.order_id() } });
        if (m_confirms == "hold")
            m_heldConfirms.emplace_back(peer, request);
        else if (m_confirms == "check")
            AnswerOrderConfirm(peer, request);
    }

    void AnswerOrderConfirm(const QString& peer, const kalvren::peertopeer::protocol::OrderConfirm& request)
    {
        Order order;
        if (!m_client.IsMyOrder(request.order_id()) || !m_client.FindOrder(request.order_id(), order)) {
            SendOrderConfirm(peer, request, false);
            return;
        }
        const QUuid id = QUuid::createUuid();
        m_checks.emplace(id, std::make_pair(peer, request));
        m_installation->CheckSwapAbility(Swap::Role::Maker, order, id);
    }

    void OnChecked(bool available, const QUuid& id)
    {
        const auto check = m_checks.find(id);
        if (check == m_checks.end())
            return;
        SendOrderConfirm(check->second.first, check->second.second, available);
        m_checks.erase(check);
    }

    void SendOrderConfirm(
        const QString& peer, const kalvren::peertopeer::protocol::OrderConfirm& request, bool success)
    {
        GenericP2pMessage answer;
        answer.set_message_id(QUuid::createUuid().toString().toStdString());
        answer.set_message_type(kalvren::peertopeer::protocol::order_confirm);
        auto* confirm = answer.mutable_order_confirm();
        confirm->set_message_id(request.message_id());
        confirm->set_action(kalvren::peertopeer::protocol::response_swap_ability_action);
        confirm->set_success(success);
        confirm->set_order_id(request.order_id());
        m_client.SendTo(peer, answer);
        Report({ { "event", "confirm-answered" }, { "order_id", request.order_id() }, { "success", success } });
    }

    // A held processor goes on, and holds no more.
    void ReleaseHold()
    {
        {
            const std::lock_guard<std::mutex> lock(m_holdMutex);
            m_holdReleased = true;
        }
        m_holdRelease.notify_all();
    }

    // Runs on the processor's thread as it announces a swap, after storing it: a swap in the
    // state of "hold-at" keeps the processor there, so that the process is killed in that state
    // and no later one, however late the test looks.
    void HoldIfAt(const Swap& swap)
    {
        if (static_cast<int>(swap.state) != m_holdState)
            return;
        std::unique_lock<std::mutex> lock(m_holdMutex);
        m_holdRelease.wait(lock, [this] { return m_holdReleased; });
    }

    void Connect()
    {
        QObject::connect(&m_processor, &SwapProcessor::SwapUpdated, &m_signalsParent,
            [this](const Swap& swap) { HoldIfAt(swap); }, Qt::DirectConnection);
        m_installation->OnChecked(&m_signalsParent, [this](bool available, const QUuid& id) { OnChecked(available, id); });
        QObject::connect(&m_desk, &TradingDesk::Connected, [] { Report({ { "event", "connected" } }); });
        QObject::connect(&m_desk, &TradingDesk::Disconnected, [] { Report({ { "event", "disconnected" } }); });
        const auto reportOrder = [](const char* event) {
            return [event](const Order& order) { Report({ { "event", event }, { "order", order } }); };
        };
        QObject::connect(&m_desk, &TradingDesk::OrderCreated, reportOrder("created"));
        QObject::connect(&m_desk, &TradingDesk::OrderAccepted, reportOrder("accepted"));
        QObject::connect(&m_desk, &TradingDesk::OrderAcceptDeclined, reportOrder("accept-declined"));
        QObject::connect(&m_desk, &TradingDesk::OrderAcceptApproved, reportOrder("approved"));
        QObject::connect(&m_desk, &TradingDesk::NotSwappable, reportOrder("not-swappable"));
        QObject::connect(&m_desk, &TradingDesk::SwapUpdated,
            [](const Swap& swap) { Report({ { "event", "swap" }, { "swap", swap } }); });
        QObject::connect(m_client.Signals(), &kalvren::core::api::IPeerToPeerProviderSignals::NewPointToPointMessage,
            [this](const QString& peer, const GenericP2pMessage& message) {
                json event { { "event", "message" }, { "peer", peer.toStdString() }, { "type", message.message_type() } };
                if (message.has_swap_data())
                    event["action"] = message.swap_data().action();
                if (message.has_order_confirm()) {
                    const auto& confirm = message.order_confirm();
                    event["confirm"] = { { "message_id", confirm.message_id() }, { "action", confirm.action() },
                        { "success", confirm.success() }, { "order_id", confirm.order_id() } };
                }
                Report(event);
                if (message.has_order_confirm())
                    OnOrderConfirm(peer, message.order_confirm());
            });
    }

    // The state of "hold-at" (-1: none) and what keeps the processor there. Made before the
    // installation, so that they outlive its processor, which may still be waking from a hold
    // as it stops.
    std::atomic<int> m_holdState { -1 };
    std::mutex m_holdMutex;
    std::condition_variable m_holdRelease;
    bool m_holdReleased = false;
    QObject m_signalsParent;
    std::unique_ptr<Installation> m_installation;
    OrderServiceClient& m_client;
    SwapProcessor& m_processor;
    TradingDesk& m_desk;
    std::string m_confirms = "check";
    // Requests kept by "hold", with their senders.
    std::vector<std::pair<QString, kalvren::peertopeer::protocol::OrderConfirm>> m_heldConfirms;
    // Checks under way for a request, by check id.
    std::map<QUuid, std::pair<QString, kalvren::peertopeer::protocol::OrderConfirm>> m_checks;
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
    const QCommandLineOption wallet(QStringLiteral("wallet"), QStringLiteral("A whole wallet on the configured chains."));
    const QCommandLineOption regtest(QStringLiteral("regtest"), QStringLiteral("Bitcoin addresses of bcoin's regtest."));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("The key file's password."),
        QStringLiteral("TEXT"), QString::fromLatin1(kTestPassword));
    parser.addOptions({ server, data, assets, electrum, ethereum, wallet, regtest, password });
    kalvren::test::ParseProgramArguments(parser, argc, argv);
    const QString dataHome = parser.value(data);
    if (!kalvren::test::UseDataFolder(dataHome))
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Travoske");
    QApplication::setApplicationName("Ridad");
    const kalvren::ProcessStores stores;
    kalvren::log::InitLoggers(kalvren::log::info, QDir(dataHome).filePath(QStringLiteral("logs")).toStdString());
    kalvren::common::Clock::SetSource(
        [] { return QDateTime::currentMSecsSinceEpoch() + g_clockOffsetSecs.load() * 1000; });

    const QString dataDirectory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!QDir().mkpath(dataDirectory) || !OpenWallet(parser.value(password)))
        return 1;
    kalvren::BitcoinAccount::RegisterMetaTypes();
    kalvren::EthereumAccount::RegisterMetaTypes();

    std::unique_ptr<Installation> installation;
    if (parser.isSet(wallet)) {
        // The wallet opens its own database.
        kalvren::config::KalvrenConfigurator::CacheAll();
        installation = std::make_unique<WalletInstallation>(parser.isSet(regtest));
    } else {
        if (!OpenDatabase(dataDirectory))
            return 1;
        installation = std::make_unique<BareInstallation>(parser.value(server),
            parser.value(assets).split(QLatin1Char(',')), parser.value(electrum), parser.value(ethereum));
    }
    auto core = std::make_unique<ClientCore>(std::move(installation));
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
