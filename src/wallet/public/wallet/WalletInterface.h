#pragma once

#include "api/IService.h"
#include "orderservice/Order.h"
#include "wallet/SwapAbility.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <string>
#include <vector>

namespace kalvren::wallet {

class AcceptHandshakeInterface;
class Background;
class LastBalances;
class StoredHistory;
class SwapFeed;
class TradingDeskInterface;
class WalletAccount;

// All that the screens see of the open wallet, and all they ask of it: the accounts (each the
// wallet's handle of one: its unit, address and kind, the refresh of its balance and fee, and the
// signals of its balance, fee and history updates), the swap-ability check, the trading desk
// with the order book, the accept handshake, the stored transaction history and last balances, the swaps' list
// feed and the pause of the swaps for closing, and the background on which the screens' slow
// work runs. The sends of an account go through wallet/AccountSends.h, the key file and the
// local database before the wallet opens through wallet/WalletFiles.h. The wallet
// (kalvren::Wallet) implements it; screens take this interface and never reach the chains'
// clients, the order book's client, the database or the swap processor themselves.
//
// GUI thread: every call, and every signal is delivered there (the ones of the wallet itself are
// emitted on it). The accounts, the desk, the history, the feed and the background are the
// wallet's; they live as long as it does and never change after construction.
class WalletInterface : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The accounts in the wallet's order (BTC, ETH, USDT); each tells its kind (GetKind).
    virtual const std::vector<WalletAccount*>& GetAccounts() const = 0;
    // The first account whose currency's display name ("Bitcoin") is `name`, case-sensitively;
    // false, leaving `account` as it was, when none is.
    virtual bool GetAccountByName(const std::string& name, WalletAccount*& account) const = 0;

    // Starts a check whether this user can go through with a swap of `order` in `role`, and
    // returns at once; SwapAbilityChecked answers with `requestId`, shortfalls come as
    // Notification warnings.
    virtual void CheckSwapAbility(Role role, const orderservice::order::Order& order, const QUuid& requestId) = 0;
    // Where orders are placed, accepted and approved.
    virtual TradingDeskInterface* GetTradingDesk() const = 0;
    // Where both sides say whether they can still swap an order before it is accepted.
    virtual AcceptHandshakeInterface* GetAcceptHandshake() const = 0;

    // The accounts' transaction history the local database keeps, for the history table.
    virtual const StoredHistory& GetStoredHistory() const = 0;
    // The balances the accounts showed last, as an earlier run kept them, for a start that has
    // not heard from the servers yet.
    virtual const LastBalances& GetLastBalances() const = 0;
    // The stored swaps and their changes, for the swap lists.
    virtual const SwapFeed& GetSwapFeed() const = 0;
    // Whether the swaps are moving forward (the processor runs), and how many are under way.
    virtual bool SwapsRunning() const = 0;
    virtual int SwapsInProgress() const = 0;
    // Asks the swaps to stop after the pass under way, whose network waits are given up: no
    // round trip is waited for. SwapsPaused follows once they have stopped.
    virtual void PauseSwaps() = 0;
    virtual void ResumeSwaps() = 0;

    // Where the screens run their slow work.
    virtual Background& GetBackground() const = 0;

    // The server an account's balance, fees and sends come from (its chain's Electrum server,
    // or the Ethereum node), in the user's words with its host and port ("Bitcoin server
    // 127.0.0.1:50001").
    virtual QString AccountServerName(const WalletAccount& account) const = 0;
    // Whether that server, or the order-book server, is out of reach: from the first failure of
    // an outage, when the user is told, until its end. A server still being tried for the first
    // time is not.
    virtual bool AccountServerUnreachable(const WalletAccount& account) const = 0;
    virtual bool OrderBookUnreachable() const = 0;
    // Whether the configuration names an order-book server at all (config::NamesAServer): without
    // one nothing is tried, and nothing is out of reach.
    virtual bool OrderBookConfigured() const = 0;

signals:
    // An outage of one of the wallet's servers began or ended, or an account's server was named
    // anew: what the screens show of them is to be asked again.
    void ReachabilityChanged();
    // A check that CheckSwapAbility (or the desk) started has ended.
    void SwapAbilityChecked(bool available, const QUuid& request_id);
    // A text for the user (see Wallet).
    void Notification(kalvren::core::api::NotificationType type, const QString& text);
    // The swaps stopped after PauseSwaps.
    void SwapsPaused();

public slots:
    // The user asked for fresh data: every server that is not connected is tried at once.
    virtual void RetryUnreachableServersNow() const = 0;
};

} // namespace kalvren::wallet
