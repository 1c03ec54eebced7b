#pragma once

#include "api/IConfigurator.h"
#include "api/IService.h"
#include "bitcoin/Network.h"
#include "common/ThreadPool.h"
#include "currency/CurrencyUnit.h"
#include "orderservice/Order.h"
#include "swapprocessor/SwapProcessor.h"
#include "wallet/AcceptHandshake.h"
#include "wallet/Background.h"
#include "wallet/StoredHistory.h"
#include "wallet/SwapAbility.h"
#include "wallet/TradingDesk.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletInterface.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QTimer;

namespace kalvren::config {
class Config;
}
namespace kalvren::core::chains {
struct ChainFacts;
} // namespace kalvren::core::chains
namespace kalvren::core::api {
class Account;
class IPeerToPeerProvider;
class INetworkService;
} // namespace kalvren::core::api
namespace kalvren::electrum {
class ElectrumObserver;
}
namespace kalvren::ethereum {
class EthereumObserver;
}
namespace kalvren::orderservice {
class OrderServiceClient;
}
namespace kalvren::swapprocessor {
class BitcoinLikeWorker;
class Erc20LikeWorker;
class EtherLikeWorker;
class SwapStepDriver;
} // namespace kalvren::swapprocessor
namespace kalvren::wallet {
class ConnectionNotices;
class RaisedFeeNotices;
class FileWatch;
class LastBalances;
class MakerPolicy;
class OwnTransactionRefresh;
class SwapFeed;
class SwapAbilityChecker;
} // namespace kalvren::wallet

namespace kalvren {

// What the wallet takes from its surroundings besides the configuration.
struct WalletSurroundings {
    // The machine's hardware threads; the pool gets ChoosePoolSize workers for them.
    std::uint32_t hardwareThreads = std::thread::hardware_concurrency();
    // The address forms of the Bitcoin chain, for a chain with forms of its own (a regtest
    // node); by default those of the network the configuration selects.
    std::optional<bitcoin::Network> bitcoinNetwork;
    // The swap processor's timings; tests run it with shorter ones.
    swapprocessor::SwapProcessorTiming swapTiming;
    // The chains are local ones (a regtest node, ganache): every account says so, and no
    // public explorer is named for their transactions.
    bool localChains = false;
};

// The one object that owns everything that talks to the networks once the user's wallet is
// open: the worker pool on which every account task runs, the network access of the Ethereum
// observer, the Electrum observers (per chain one for each configured server: the first is the
// account's own, the others its witnesses, started, retried and stopped with it), the Ethereum
// observer, the order-service client (also the peer-to-peer
// provider), the accounts BTC, ETH and USDT in that order, the swap-ability checker, the swap
// processor and the trading desk over them, with the maker's policy (wallet/MakerPolicy.h: the
// takers of our own orders are answered, and their accepts approved, whatever the screens show); and three timers that refresh every account's balance, network fee and history.
// Besides the timers, an account's own broadcasts and its swaps' steps refresh its balance, and a
// changed balance its history, at once (OwnTransactionRefresh).
//
// While it lives, a change of the configuration's file (IConfigurator::ConfigFileName) brings the
// Electrum servers it names into use, and nothing else of it: each chain's witnesses are added and
// removed to match the list (a kept server keeps its connection; a new one is started when the
// observers run; a removed one leaves the account at once and is stopped, and deleted only with
// the wallet, since a swap's scan may still hold it), and when the first server changed the
// account's own observer moves to it at once. A file that the configurator refuses changes
// nothing (logged once until it is read again); each applied list is logged ("Electrum servers for
// BTC now: ...").
//
// Made once on the GUI thread after QCoreApplication exists; its slots and lookups run there,
// and the lookups, the account list and the owned objects may also be read from other threads,
// since none of them changes after construction; the witnesses and server names change with
// the configuration, on the GUI thread (accounts hand out their witnesses to any thread). Construction opens the local database (an
// unreadable one is moved aside and a new one made) and starts the order-service client; the
// observers, timers and swap processor wait for OnGuiSetupComplete. Five seconds after
// construction every account is asked for its balance, then its network fee, then its history.
//
// The destructor stops the timers and the processor, lets running checks finish, waits until
// the pool has run every queued task, stops the services and only then deletes the processor,
// the accounts, the observers and the client; the pool goes last.
//
// The screens see it as its WalletInterface; the screens' background runs on its pool.
class Wallet : public wallet::WalletInterface {
    Q_OBJECT

public:
    // `configurator` must outlive the wallet; its file, when it names one, is watched.
    explicit Wallet(core::api::IConfigurator* configurator, QObject* parent = nullptr,
        const WalletSurroundings& surroundings = WalletSurroundings());
    ~Wallet() override;

    Wallet(const Wallet&) = delete;
    Wallet& operator=(const Wallet&) = delete;

    const std::vector<wallet::WalletAccount*>& GetAccounts() const override { return m_handles; }
    // The core's accounts behind GetAccounts, in the same order.
    const std::vector<core::api::Account*>& GetCoreAccounts() const { return m_accounts; }
    // The order book's client, which the desk and the handshake work through.
    orderservice::OrderServiceClient* GetOrderServiceClient() const { return m_client.get(); }
    swapprocessor::SwapProcessor* GetSwapProcessor() const { return m_processor.get(); }
    // Where the user places, accepts and approves orders; GUI thread only.
    wallet::TradingDesk* GetTradingDesk() const override { return m_desk.get(); }
    wallet::AcceptHandshake* GetAcceptHandshake() const override { return m_handshake.get(); }
    // The order-service client, which carries the peer messages.
    core::api::IPeerToPeerProvider* GetPeerToPeerProvider() const;
    const wallet::StoredHistory& GetStoredHistory() const override { return m_storedHistory; }
    const wallet::LastBalances& GetLastBalances() const override { return *m_lastBalances; }
    const wallet::SwapFeed& GetSwapFeed() const override { return *m_swapFeed; }
    bool SwapsRunning() const override;
    int SwapsInProgress() const override;
    void PauseSwaps() override;
    void ResumeSwaps() override;
    wallet::Background& GetBackground() const override { return m_background; }
    QString AccountServerName(const wallet::WalletAccount& account) const override;
    bool AccountServerUnreachable(const wallet::WalletAccount& account) const override;
    bool OrderBookUnreachable() const override;
    bool OrderBookConfigured() const override { return m_orderBookConfigured; }
    std::uint32_t GetWorkerCount() const { return m_pool.get_thread_count(); }
    // The worker pool's tasks queued or running; any thread.
    std::uint32_t GetPendingTaskCount() const { return m_pool.get_tasks_total(); }
    // For the program's end: the swaps pause as by PauseSwaps, and every task of the accounts and
    // the checks gives up its network waits at once and asks nothing more, so that waiting for
    // the pool to empty waits for no server. The wallet is of no further use but to be destroyed,
    // which does this first. GUI thread.
    void AbandonNetworkWork();

    // The lookups answer false, leaving the output as it was, when nothing matches.
    // The first account whose currency's display name ("Bitcoin") is `name`, case-sensitively.
    bool GetAccountByName(const std::string& name, wallet::WalletAccount*& account) const override;
    // The address, or the HTLC form of it, of the first account of the currency with that asset
    // name (BTC).
    bool GetWalletAddressForAssetName(const std::string& assetName, std::string& address) const;
    bool GetHtlcCompatibleAddressForAssetName(const std::string& assetName, std::string& address) const;
    // The unit of the first account whose unit carries that asset name.
    bool GetCurrencyUnitByAssetName(const std::string& assetName, core::api::CurrencyUnit& unit) const;

    // Starts a check whether this user can go through with a swap of `order` in `role`, and
    // returns at once; SwapAbilityChecked answers with `requestId`, shortfalls come as
    // Notification warnings.
    void CheckSwapAbility(wallet::Role role, const orderservice::order::Order& order, const QUuid& requestId) override;

    // The interface's signals are emitted on the wallet's thread. Notification tells the swap-ability
    // checks' warnings, once, from the first OnGuiSetupComplete, what start-up found wrong with
    // the local database, the swap processor's word that the stored swaps could not be read, and
    // a warning for each run of failures to reach a chain's Electrum server (its first, not a
    // witness), the Ethereum node or the order-book server, with a notice when it is reached again
    // (see ConnectionNotices).

public slots:
    // Once the screens exist: tells what start-up found, then starts the Electrum observers, the
    // Ethereum observer, the balance, network-fee and history timers and the swap processor.
    void OnGuiSetupComplete();
    // Each asks every account in list order and drops the futures.
    void OnUpdateAccountsHistory() const;
    // The user asked for fresh data: every server that is not connected is tried at once,
    // whatever wait between attempts was under way. Changes none of the wallet's own state.
    void RetryUnreachableServersNow() const override;
    void OnUpdateAccountNetworkFee() const;
    void OnUpdateAccountBalances() const;

private:
    // The service `account` works through; null for an account of no known kind.
    const core::api::INetworkService* ServiceOf(const core::api::Account* account) const;
    void CreateAccounts(const config::Config& config, const WalletSurroundings& surroundings);
    // Calls `step` on every Electrum observer, each chain's witnesses right after its own server's.
    void EachElectrumObserver(void (electrum::ElectrumObserver::*step)()) const;
    // The configuration's file changed: reads it again and applies its Electrum servers.
    void OnConfigFileChanged();
    // Makes `servers`, as configured now, those of the chain: witnesses and the own server.
    void FollowElectrumServers(const core::chains::ChainFacts& chain, const std::vector<QUrl>& servers);
    // The chain's witnesses, in configured order.
    std::vector<electrum::ElectrumObserver*> WitnessesOf(const std::string& code) const;
    // Has each Electrum server announce every new block, and the processor look at its swaps at
    // every announcement of a server.
    void FollowElectrumChains();
    // The account of `chain`'s kind for `unit`; null for a token without a contract on the
    // network. `regtest` says that the Bitcoin chain is a regtest node's.
    std::unique_ptr<core::api::Account> CreateAccount(const core::api::CurrencyUnit& unit,
        const core::chains::ChainFacts& chain, bool testnet, const bitcoin::Network& bitcoinNetwork, bool regtest);
    // Stores the address in the form `form` of the first account of the currency with that
    // asset name.
    bool GetAddressForAssetName(const std::string& assetName, std::string (core::api::Account::*form)() const,
        std::string& address) const;

    // Destroyed last: the accounts' tasks and the screens' background run on it.
    thread_pool m_pool;
    core::api::IConfigurator* const m_configurator;
    // The configuration's file; null when it names none.
    std::unique_ptr<wallet::FileWatch> m_configWatch;
    // The outcome of the last read of the changed file, so that a refusal is logged once.
    core::api::IConfigurator::Reread m_lastReread = core::api::IConfigurator::Reread::Served;
    mutable wallet::Background m_background;
    QTimer* const m_balanceTimer;
    QTimer* const m_networkFeeTimer;
    QTimer* const m_historyTimer;
    QTimer* const m_firstRefresh;
    // One per chain the table serves by Electrum, by the chain's code.
    std::map<std::string, std::unique_ptr<electrum::ElectrumObserver>> m_electrum;
    // The chain's other configured servers, in order, by the chain's code: its account's witnesses.
    // Their outages are logged, never told to the user.
    std::map<std::string, std::vector<std::unique_ptr<electrum::ElectrumObserver>>> m_witnesses;
    // Each chain's servers as last applied, the own server's first; m_witnesses holds the rest.
    std::map<std::string, std::vector<QUrl>> m_electrumServers;
    // Witnesses the configuration dropped, stopped: a scan under way may still ask them.
    std::vector<std::unique_ptr<electrum::ElectrumObserver>> m_droppedWitnesses;
    std::unique_ptr<ethereum::EthereumObserver> m_ethereum;
    std::unique_ptr<orderservice::OrderServiceClient> m_client;
    // Tells the user once of a server that cannot be reached, and when it is back.
    std::unique_ptr<wallet::ConnectionNotices> m_connectionNotices;
    // Whether the configuration names an order-book server; else its client tries none.
    bool m_orderBookConfigured = false;
    // The user's name of each watched service with its host and port.
    std::map<const core::api::INetworkService*, QString> m_serverNames;
    std::vector<std::unique_ptr<core::api::Account>> m_ownedAccounts;
    std::vector<core::api::Account*> m_accounts;
    // The screens' handle of each account, in the same order; they go before the accounts.
    std::vector<std::unique_ptr<wallet::WalletAccount>> m_ownedHandles;
    std::vector<wallet::WalletAccount*> m_handles;
    // Keeps what the handles announce; goes before them.
    std::unique_ptr<wallet::LastBalances> m_lastBalances;
    std::unique_ptr<wallet::SwapAbilityChecker> m_checker;
    // The chain work of the swaps; the processor uses it until it is gone.
    std::unique_ptr<swapprocessor::BitcoinLikeWorker> m_bitcoinWorker;
    std::unique_ptr<swapprocessor::EtherLikeWorker> m_etherWorker;
    std::unique_ptr<swapprocessor::Erc20LikeWorker> m_erc20Worker;
    std::unique_ptr<swapprocessor::SwapStepDriver> m_stepDriver;
    std::unique_ptr<swapprocessor::SwapProcessor> m_processor;
    wallet::StoredHistory m_storedHistory;
    std::unique_ptr<wallet::SwapFeed> m_swapFeed;
    // Tells the user once of each claim whose fee was raised.
    std::unique_ptr<wallet::RaisedFeeNotices> m_raisedFeeNotices;
    // Balances and histories that follow the user's own transactions and swap steps.
    std::unique_ptr<wallet::OwnTransactionRefresh> m_ownTransactionRefresh;
    std::unique_ptr<wallet::TradingDesk> m_desk;
    std::unique_ptr<wallet::AcceptHandshake> m_handshake;
    // Answers the takers of our own orders and approves their accepts while the wallet runs.
    std::unique_ptr<wallet::MakerPolicy> m_makerPolicy;
    // What start-up has to tell the user, until OnGuiSetupComplete tells it.
    std::optional<QString> m_startupNotice;
};

} // namespace kalvren
