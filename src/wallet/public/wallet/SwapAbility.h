#pragma once

#include "currency/Balance.h"
#include "api/IService.h"
#include "common/Numbers.h"
#include "currency/CurrencyUnit.h"
#include "currency/FeeInfo.h"
#include "orderservice/Order.h"
#include "swaps/SwapStatus.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kalvren::wallet {

// The taker pays the order's alpha asset and receives its beta asset; every other role value
// is taken as the maker's, who pays beta and receives alpha.
using Role = peertopeer::SwapRole;

// One account's funds as the check compares them: its balance and its network fees.
struct AccountFunds {
    core::api::Balance balance;
    core::FeeInfo fees;
};

// Fetches fresh funds of the wallet's account with unit `account` for a swap of `order` in
// `role` (Bitcoin prices its swap steps by the order). Nothing when the fetch failed; the
// source logs why. It may block and may throw.
using FundsSource = std::function<std::optional<AccountFunds>(
    Role role, const orderservice::order::Order& order, const core::api::CurrencyUnit& account)>;

// Hands a text to the user; the check posts warnings only.
using Notifier = std::function<void(core::api::NotificationType type, const QString& text)>;

// Whether this user can go through with a swap of an order: the account that pays must cover
// the amount and its side's deploy, fund and refund fees (a token: the amount from the token
// balance, those fees from the Ether balance), and the account that pays the redeem of the
// other side (a token's chain account) must cover that redeem fee. A balance counts as its
// confirmed plus its unconfirmed amount; a negative sum never suffices.
//
// Every shortfall is posted as a warning "Insufficient funds on <code> balance to swap:
// available - <amount> <code>, required - <amount> <code>" (the balance with the places the
// side bar shows, kShownBalanceDigits, cut down; what the swap needs whole), then the general
// "Insufficient funds (spend) to complete the operation." or "... (get) ...". The order comes from another
// user: an amount that is no plain positive decimal, or one beyond 256 bits in base units,
// fails the check with the general warning and a log line, as does anything thrown on the way.
//
// Run fetches the funds of every account either side may ask at once, each on a thread of its
// own, and then decides side by side as above: on a slow link a check takes the round trips of
// its slowest account, not their sum. The source is called from those threads.
//
// The wallet passes its accounts' units in list order (BTC, ETH, USDT) and a source that asks
// those accounts (AccountFundsReader). Holds no state between checks; any thread may run one.
class SwapAbilityCheck {
public:
    SwapAbilityCheck(std::vector<core::api::CurrencyUnit> accounts, FundsSource funds, Notifier notify);

    // The paying side, then the receiving side; false at the first that fails. Never throws.
    bool Run(Role role, const orderservice::order::Order& order) const;

    // The paying side's check; throws what the funds source throws.
    bool CheckSpendAbility(Role role, const orderservice::order::Order& order) const;
    // The receiving side's check; throws what the funds source throws.
    bool CheckGetAbility(Role role, const orderservice::order::Order& order) const;

    // The units paid and received, found among the accounts by the orders' asset names, and
    // the amount paid in base units. False when a unit has no account or the amount is unusable.
    bool GetUnitsAndAmounts(Role role, const orderservice::order::Order& order, core::api::CurrencyUnit& spendUnit,
        core::api::CurrencyUnit& getUnit, uint256_t& spendAmount) const;

private:
    // The funds of an account, fetched now or looked up among those fetched before.
    using FundsLookup = std::function<std::optional<AccountFunds>(const core::api::CurrencyUnit& account)>;

    bool SpendAbility(Role role, const orderservice::order::Order& order, const FundsLookup& funds) const;
    bool GetAbility(Role role, const orderservice::order::Order& order, const FundsLookup& funds) const;
    // The accounts the two sides' checks of a swap of `order` in `role` ask, each once.
    std::vector<const core::api::CurrencyUnit*> AccountsAsked(Role role, const orderservice::order::Order& order) const;
    // The first account's unit whose `field` (its code or asset name) is `value`.
    const core::api::CurrencyUnit* Find(QString core::api::CurrencyUnit::*field, const QString& value) const;
    // Whether the account's available balance covers `required`; posts the shortfall if not.
    bool Covers(const core::api::CurrencyUnit& account, const core::api::Balance& balance,
        const boost::multiprecision::cpp_int& required) const;

    const std::vector<core::api::CurrencyUnit> m_accounts;
    const FundsSource m_funds;
    const Notifier m_notify;
};

} // namespace kalvren::wallet
