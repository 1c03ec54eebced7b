#pragma once

#include "wallet/SwapAbility.h"

#include <optional>
#include <vector>

namespace kalvren::core::api {
class Account;
} // namespace kalvren::core::api

namespace kalvren::wallet {

// The Bitcoin HTLC transactions a swap-ability check builds on stand-in terms to price the
// Bitcoin side of a swap: the steps this party would take on its HTLC.
struct BitcoinSwapSteps {
    // The HTLC of the order's alpha side, else of its beta side.
    bool alpha = false;
    bool fund = false;
    bool refund = false;
    bool redeem = false;
};

// The taker funds (and could refund) alpha and redeems beta; the maker funds (and could
// refund) beta and redeems alpha; any other role takes no step.
BitcoinSwapSteps StepsForBitcoin(Role role, bool bitcoinIsAlpha);

// The FundsSource of the wallet's accounts: a fresh balance and a fresh fee record of the
// account, each fetched through its future. Bitcoin's fee record instead holds only the fund
// fee of this swap, measured by building the HTLC transactions of StepsForBitcoin on stand-in
// terms (real lock times, stand-in identities, secret and funding output); every build must
// succeed. Blocks on the accounts' pool tasks: call it from a thread outside that pool.
class AccountFundsReader {
public:
    // The wallet's accounts, not owned; they must outlive the reader.
    explicit AccountFundsReader(std::vector<core::api::Account*> accounts);

    // The accounts' units in list order, as SwapAbilityCheck takes them.
    std::vector<core::api::CurrencyUnit> Units() const;

    // The funds of the first account with the unit's code; nothing when there is none or a
    // fetch failed (logged).
    std::optional<AccountFunds> operator()(
        Role role, const orderservice::order::Order& order, const core::api::CurrencyUnit& unit) const;

    // False, logged, when a fetch fails or throws.
    bool GetBalanceAndFeeInfo(Role role, const orderservice::order::Order& order, core::api::Account* account,
        core::api::Balance& balance, core::FeeInfo& fees) const;
    // Sets the fund fee of `fees`, leaving the rest as it was. False when `account` is no
    // Bitcoin account; a failed build throws.
    bool GetFeeInfoForBtc(
        Role role, const orderservice::order::Order& order, core::api::Account* account, core::FeeInfo& fees) const;

private:
    std::vector<core::api::Account*> m_accounts;
};

} // namespace kalvren::wallet
