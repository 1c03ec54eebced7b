#pragma once

#include "accounts/Account.h"
#include "orderservice/Order.h"

#include <QObject>

#include <map>
#include <vector>

namespace kalvren::wallet {

// Keeps the accounts' balances and histories up with the user's own transactions instead of
// the refresh timers: an account that broadcast a transaction (a send, any swap step) has its
// balance asked for at once, and so have the accounts of a swap whose record changed (a step
// broadcast, confirmed or seen). Each ask covers every account of the same address, since a
// token's transaction costs its Ether account the fee. An account whose announced balance
// changed has its history asked for at once.
//
// Lives on the GUI thread; connect the accounts' and the processor's signals to it queued.
class OwnTransactionRefresh : public QObject {
    Q_OBJECT

public:
    // The accounts must outlive this object; it watches their broadcasts and balances.
    explicit OwnTransactionRefresh(const std::vector<core::api::Account*>& accounts, QObject* parent = nullptr);

    // The accounts of the order's two assets and those of their addresses.
    void OnSwapChanged(const orderservice::order::Order& order) const;

private:
    void RefreshBalancesAround(const core::api::Account& account) const;
    void OnBalance(core::api::Account& account, const core::api::Balance& balance);

    const std::vector<core::api::Account*> m_accounts;
    // The last announced balance of each account.
    std::map<const core::api::Account*, core::api::Balance> m_balances;
};

} // namespace kalvren::wallet
