#include "wallet/SwapAbility.h"

#include "currency/BaseUnits.h"
#include "common/Decimal.h"
#include "common/Log.h"
#include "currency/AmountText.h"
#include "wallet/ShownBalance.h"

#include <algorithm>
#include <exception>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kalvren::wallet {
namespace {

using boost::multiprecision::cpp_int;
using core::api::CurrencyUnit;
using core::api::NotificationType;
using orderservice::order::Order;

constexpr auto kSwapAbilityLog = log::Swaps;

// Sums in an unbounded integer: balances and fees come from servers, and a wrapped sum could
// make a shortfall look covered.
cpp_int Available(const core::api::Balance& balance)
{
    return cpp_int(balance.confirmed) + cpp_int(balance.unconfirmed);
}

// `amount` in whole coins with `digits` places, cut down: an available balance is shown as the
// side bar shows it, never more than there is; a required amount whole (the unit's decimals).
std::string FormatAmount(const cpp_int& amount, const CurrencyUnit& unit, int digits)
{
    if (unit.scale == 0)
        return "0";
    return core::FormatDecimalDown(float100_t(amount) / float100_t(unit.scale), digits);
}

// An amount text from another user in base units, read as the accounts read amounts: a plain
// positive decimal whose base units fit 256 bits, the fraction below one base unit cut off.
std::optional<uint256_t> BaseUnits(const std::string& text, const CurrencyUnit& unit)
{
    const auto amount = ParseBaseUnits(text, static_cast<unsigned>(std::max(unit.decimals, 0)));
    if (!amount || *amount == 0)
        return std::nullopt;
    return amount;
}

// Runs one side's check; what it throws fails it.
template <typename Check> bool Guarded(const char* side, Check check)
{
    try {
        return check();
    } catch (const std::exception& e) {
        KLOG(kSwapAbilityLog, log::error) << "Swap-ability check (" << side << ") failed: " << e.what();
    } catch (...) {
        KLOG(kSwapAbilityLog, log::error) << "Swap-ability check (" << side << ") failed";
    }
    return false;
}

} // namespace

SwapAbilityCheck::SwapAbilityCheck(std::vector<CurrencyUnit> accounts, FundsSource funds, Notifier notify)
    : m_accounts(std::move(accounts))
    , m_funds(std::move(funds))
    , m_notify(std::move(notify))
{
}

bool SwapAbilityCheck::Run(Role role, const Order& order) const
{
    // Each fetch's outcome, its exception too, reaches the side that looks it up. The futures
    // wait for their threads when they go, so no fetch outlives the check.
    std::map<QString, std::shared_future<std::optional<AccountFunds>>> fetched;
    try {
        for (const CurrencyUnit* account : AccountsAsked(role, order)) {
            fetched.emplace(account->code,
                std::async(std::launch::async, [this, role, &order, account] { return m_funds(role, order, *account); })
                    .share());
        }
    } catch (const std::system_error& e) {
        // Without threads to spare the sides fetch one after another.
        KLOG(kSwapAbilityLog, log::warning) << "Swap-ability check fetches in turn: " << e.what();
    }
    const FundsLookup funds = [&](const CurrencyUnit& account) {
        const auto found = fetched.find(account.code);
        return found != fetched.end() ? found->second.get() : m_funds(role, order, account);
    };
    if (!Guarded("spend", [&] { return SpendAbility(role, order, funds); })) {
        m_notify(NotificationType::Warning, QStringLiteral("Insufficient funds (spend) to complete the operation."));
        return false;
    }
    if (!Guarded("get", [&] { return GetAbility(role, order, funds); })) {
        m_notify(NotificationType::Warning, QStringLiteral("Insufficient funds (get) to complete the operation."));
        return false;
    }
    return true;
}

bool SwapAbilityCheck::GetUnitsAndAmounts(
    Role role, const Order& order, CurrencyUnit& spendUnit, CurrencyUnit& getUnit, uint256_t& spendAmount) const
{
    const bool taker = role == Role::Taker;
    const auto& spendAsset = taker ? order.alpha_asset : order.beta_asset;
    const auto& getAsset = taker ? order.beta_asset : order.alpha_asset;
    const CurrencyUnit* spend = Find(&CurrencyUnit::asset_name, QString::fromStdString(spendAsset.name));
    const CurrencyUnit* get = Find(&CurrencyUnit::asset_name, QString::fromStdString(getAsset.name));
    if (!spend || !get)
        return false;
    const auto amount = BaseUnits(spendAsset.nominal_amount, *spend);
    if (!amount) {
        KLOG(kSwapAbilityLog, log::warning) << "Order " << order.id << " has an unusable amount: " << spendAsset.nominal_amount;
        return false;
    }
    spendUnit = *spend;
    getUnit = *get;
    spendAmount = *amount;
    return true;
}

std::vector<const CurrencyUnit*> SwapAbilityCheck::AccountsAsked(Role role, const Order& order) const
{
    CurrencyUnit spendUnit;
    CurrencyUnit getUnit;
    uint256_t amount = 0;
    if (!GetUnitsAndAmounts(role, order, spendUnit, getUnit, amount))
        return {};
    std::vector<const CurrencyUnit*> asked;
    for (const QString& code : { spendUnit.code, spendUnit.parent ? spendUnit.parent->code : QString(),
             getUnit.parent ? getUnit.parent->code : getUnit.code }) {
        const CurrencyUnit* account = code.isEmpty() ? nullptr : Find(&CurrencyUnit::code, code);
        if (account && std::find(asked.begin(), asked.end(), account) == asked.end())
            asked.push_back(account);
    }
    return asked;
}

bool SwapAbilityCheck::CheckSpendAbility(Role role, const Order& order) const
{
    return SpendAbility(role, order, [&](const CurrencyUnit& account) { return m_funds(role, order, account); });
}

bool SwapAbilityCheck::CheckGetAbility(Role role, const Order& order) const
{
    return GetAbility(role, order, [&](const CurrencyUnit& account) { return m_funds(role, order, account); });
}

bool SwapAbilityCheck::SpendAbility(Role role, const Order& order, const FundsLookup& fundsOf) const
{
    CurrencyUnit spendUnit;
    CurrencyUnit getUnit;
    uint256_t amount = 0;
    if (!GetUnitsAndAmounts(role, order, spendUnit, getUnit, amount))
        return false;

    if (spendUnit.parent) {
        const CurrencyUnit* token = Find(&CurrencyUnit::code, spendUnit.code);
        if (!token) {
            KLOG(kSwapAbilityLog, log::error) << "Unable to find an account for spending";
            return false;
        }
        const auto tokenFunds = fundsOf(*token);
        if (!tokenFunds || !Covers(*token, tokenFunds->balance, cpp_int(amount)))
            return false;
        // The token's own fees are paid from its chain's account.
        const CurrencyUnit* chain = Find(&CurrencyUnit::code, spendUnit.parent->code);
        if (!chain) {
            KLOG(kSwapAbilityLog, log::error) << "Unable to find an account for spending";
            return false;
        }
        const auto chainFunds = fundsOf(*chain);
        if (!chainFunds)
            return false;
        const auto& fees = chainFunds->fees;
        return Covers(*chain, chainFunds->balance,
            cpp_int(fees.GetDeployFee()) + cpp_int(fees.GetFundFee()) + cpp_int(fees.GetRefundFee()));
    }

    const CurrencyUnit* coin = Find(&CurrencyUnit::code, spendUnit.code);
    if (!coin) {
        KLOG(kSwapAbilityLog, log::error) << "Could not find an Account for spend";
        return false;
    }
    const auto funds = fundsOf(*coin);
    if (!funds)
        return false;
    const auto& fees = funds->fees;
    return Covers(*coin, funds->balance,
        cpp_int(amount) + cpp_int(fees.GetDeployFee()) + cpp_int(fees.GetFundFee()) + cpp_int(fees.GetRefundFee()));
}

bool SwapAbilityCheck::GetAbility(Role role, const Order& order, const FundsLookup& fundsOf) const
{
    CurrencyUnit spendUnit;
    CurrencyUnit getUnit;
    uint256_t amount = 0;
    if (!GetUnitsAndAmounts(role, order, spendUnit, getUnit, amount))
        return false;
    // The redeem is paid on the received currency's chain.
    const CurrencyUnit* payer = Find(&CurrencyUnit::code, getUnit.parent ? getUnit.parent->code : getUnit.code);
    if (!payer) {
        KLOG(kSwapAbilityLog, log::error) << "Unable to find an account for getting";
        return false;
    }
    const auto funds = fundsOf(*payer);
    return funds && Covers(*payer, funds->balance, cpp_int(funds->fees.GetRedeemFee()));
}

const CurrencyUnit* SwapAbilityCheck::Find(QString CurrencyUnit::*field, const QString& value) const
{
    for (const auto& unit : m_accounts) {
        if (unit.*field == value)
            return &unit;
    }
    return nullptr;
}

bool SwapAbilityCheck::Covers(
    const CurrencyUnit& account, const core::api::Balance& balance, const cpp_int& required) const
{
    const cpp_int available = Available(balance);
    if (available >= 0 && available >= required)
        return true;
    m_notify(NotificationType::Warning,
        QStringLiteral("Insufficient funds on %1 balance to swap: available - %2 %3, required - %4 %5")
            .arg(account.code, QString::fromStdString(FormatAmount(available, account, kShownBalanceDigits)),
                account.code, QString::fromStdString(FormatAmount(required, account, account.decimals)),
                account.code));
    return false;
}

} // namespace kalvren::wallet
