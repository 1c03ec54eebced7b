#pragma once

#include "currency/Balance.h"
#include "currency/ChainKinds.h"
#include "currency/CurrencyUnit.h"
#include "currency/FeeInfo.h"
#include "history/AddressHistoryEntry.h"

#include <QObject>
#include <QStringList>

#include <string>

namespace kalvren::core::api {
class Account;
}

namespace kalvren::wallet {

// One account of the wallet as the screens see it: its unit, address and kind, the requests
// for a fresh balance or fee, and the announcements of its balance, fee and history. The wallet
// makes one per account (WalletInterface::GetAccounts); the sends, the recipient check and the
// explorer link take it (wallet/AccountSends.h, wallet/RecipientAddress.h, wallet/ChainPages.h).
//
// The announcements are the account's own, passed on as they are emitted: from the account's
// worker threads, so a screen connects to them queued (or with its own object as receiver).
// The other calls are safe from any thread. The account must outlive the handle.
class WalletAccount : public QObject {
    Q_OBJECT

public:
    explicit WalletAccount(core::api::Account& account, QObject* parent = nullptr);

    const core::api::CurrencyUnit& GetCurrencyUnit() const;
    // Never None.
    core::chains::AccountKind GetKind() const;
    // The receiving address.
    std::string GetAddress() const;
    // Whether the network fee is paid in another currency than the account's own: a token's is
    // paid in its chain's coin (the unit's parent). Only the balance then limits what a send
    // moves, and nothing of the fee comes off the amount.
    bool FeePaidInOtherCurrency() const;

    // Ask the account's server for a fresh balance or network fee and return at once;
    // BalanceUpdated or NetworkFeeUpdated follows when it answers.
    void RefreshBalance() const;
    void RefreshFee() const;

signals:
    void BalanceUpdated(const kalvren::core::api::Balance& balance) const;
    void HistoryUpdated(const kalvren::core::AddressHistory& history) const;
    void HistoryDropped(const QStringList& txHashes) const;
    void NetworkFeeUpdated(const kalvren::core::FeeInfo& fee) const;

private:
    // The wallet's own modules reach the account through it (wallet/CoreAccounts.h, not the
    // screens').
    friend class CoreAccounts;

    core::api::Account& m_account;
};

} // namespace kalvren::wallet
