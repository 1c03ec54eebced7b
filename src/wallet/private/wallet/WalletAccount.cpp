#include "wallet/WalletAccount.h"

#include "wallet/AccountKinds.h"

namespace kalvren::wallet {

WalletAccount::WalletAccount(core::api::Account& account, QObject* parent)
    : QObject(parent), m_account(account)
{
    using core::api::Account;
    // Direct: each announcement goes on from the account's thread at once, so that a screen's
    // own connection decides where and when it is delivered, as if it had connected to the account.
    connect(&m_account, &Account::BalanceUpdated, this, &WalletAccount::BalanceUpdated, Qt::DirectConnection);
    connect(&m_account, &Account::HistoryUpdated, this, &WalletAccount::HistoryUpdated, Qt::DirectConnection);
    connect(&m_account, &Account::HistoryDropped, this, &WalletAccount::HistoryDropped, Qt::DirectConnection);
    connect(&m_account, &Account::NetworkFeeUpdated, this, &WalletAccount::NetworkFeeUpdated, Qt::DirectConnection);
}

const core::api::CurrencyUnit& WalletAccount::GetCurrencyUnit() const { return m_account.GetCurrencyUnit(); }

core::chains::AccountKind WalletAccount::GetKind() const { return m_account.GetKind(); }

std::string WalletAccount::GetAddress() const { return m_account.GetAddress(); }

bool WalletAccount::FeePaidInOtherCurrency() const
{
    return kinds::VisitKind(m_account.GetKind(), [] { return false; }, [] { return false; }, [] { return true; });
}

// The futures are dropped: the answer comes as the account's announcement.
void WalletAccount::RefreshBalance() const { m_account.UpdateBalance(); }

void WalletAccount::RefreshFee() const { m_account.UpdateNetworkFee(); }

} // namespace kalvren::wallet
