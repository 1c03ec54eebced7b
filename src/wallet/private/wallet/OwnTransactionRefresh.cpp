#include "wallet/OwnTransactionRefresh.h"

namespace kalvren::wallet {

using core::api::Account;
using core::api::Balance;

OwnTransactionRefresh::OwnTransactionRefresh(const std::vector<Account*>& accounts, QObject* parent)
    : QObject(parent), m_accounts(accounts)
{
    qRegisterMetaType<Balance>("kalvren::core::api::Balance");
    for (Account* account : m_accounts) {
        connect(account, &Account::TransactionBroadcasted, this,
            [this, account](const QString&) { RefreshBalancesAround(*account); }, Qt::QueuedConnection);
        connect(account, &Account::BalanceUpdated, this,
            [this, account](const Balance& balance) { OnBalance(*account, balance); }, Qt::QueuedConnection);
    }
}

void OwnTransactionRefresh::OnSwapChanged(const orderservice::order::Order& order) const
{
    for (const std::string* asset : { &order.alpha_asset.name, &order.beta_asset.name }) {
        for (const Account* account : m_accounts) {
            if (account->GetCurrencyUnit().asset_name.toStdString() == *asset) {
                RefreshBalancesAround(*account);
                break;
            }
        }
    }
}

void OwnTransactionRefresh::RefreshBalancesAround(const Account& account) const
{
    const std::string address = account.GetAddress();
    for (Account* each : m_accounts) {
        if (each->GetAddress() == address)
            each->UpdateBalance();
    }
}

void OwnTransactionRefresh::OnBalance(Account& account, const Balance& balance)
{
    const auto known = m_balances.find(&account);
    if (known == m_balances.end()) {
        // The first balance is no change: the first refresh asks for the history anyway.
        m_balances.emplace(&account, balance);
        return;
    }
    if (known->second == balance)
        return;
    known->second = balance;
    account.UpdateHistory();
}

} // namespace kalvren::wallet
