#pragma once

#include "swapprocessor/ChainWorker.h"

#include "accounts/Account.h"
#include "swaps/Swap.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvren::swapprocessor {

// The side this party funds and may refund: alpha for the taker, beta for the maker; nothing
// for a swap of neither role.
inline std::optional<SwapSide> OwnSide(const peertopeer::Swap& swap)
{
    switch (swap.role) {
    case peertopeer::Swap::Role::Taker: return SwapSide::Alpha;
    case peertopeer::Swap::Role::Maker: return SwapSide::Beta;
    }
    return std::nullopt;
}

inline SwapSide Opposite(SwapSide side)
{
    return side == SwapSide::Alpha ? SwapSide::Beta : SwapSide::Alpha;
}

inline peertopeer::BlockchainState& StateOf(peertopeer::Swap& swap, SwapSide side)
{
    return side == SwapSide::Alpha ? swap.alpha_blockchain_state : swap.beta_blockchain_state;
}

inline const core::api::CurrencyUnit& UnitOf(const peertopeer::Swap& swap, SwapSide side)
{
    return side == SwapSide::Alpha ? swap.trading_pair.first : swap.trading_pair.second;
}

// "alpha" or "beta", as the swap's notes name the sides.
inline std::string SideName(SwapSide side)
{
    return side == SwapSide::Alpha ? "alpha" : "beta";
}

inline const core::api::HtlcConstructionData& HtlcDataOf(const peertopeer::Swap& swap, SwapSide side)
{
    return side == SwapSide::Alpha ? swap.alpha_htlc_construction_data : swap.beta_htlc_construction_data;
}

// The side's HTLC code as this party's account built it from the agreed terms.
inline const std::string& ContractOf(const peertopeer::Swap& swap, SwapSide side)
{
    return side == SwapSide::Alpha ? swap.alpha_contract : swap.beta_contract;
}

// The amount the side's HTLC holds, in whole coins as the order states it.
inline const std::string& NominalAmountOf(const peertopeer::Swap& swap, SwapSide side)
{
    return side == SwapSide::Alpha ? swap.alpha_asset.nominal_amount : swap.beta_asset.nominal_amount;
}

inline std::int64_t ExpiryOf(const peertopeer::Swap& swap, SwapSide side)
{
    return side == SwapSide::Alpha ? swap.communication.alpha_expiry : swap.communication.beta_expiry;
}

// The side's accounts are told apart here only. The account a step of the side works through:
// the first of `accounts` whose currency code is the side's, when it is a `Kind` (a token
// account is an Ether account too); null otherwise.
template <typename Kind>
Kind* FirstAccountOf(const std::vector<core::api::Account*>& accounts, const peertopeer::Swap& swap, SwapSide side)
{
    const QString& code = UnitOf(swap, side).code;
    for (core::api::Account* account : accounts) {
        if (account->GetCurrencyUnit().code == code)
            return dynamic_cast<Kind*>(account);
    }
    return nullptr;
}

// Whether `account` is a token's: the Ether-like worker does the later steps of a token side as
// well, whose HTLC holds tokens rather than Ether.
inline bool IsTokenAccount(const core::api::Account& account)
{
    return account.GetKind() == core::chains::AccountKind::Erc20;
}

// Thrown where a worker is asked about a side's transactions without an account to ask the
// chain with: "not known" would let the bookkeeping give up a transaction that may still confirm.
inline std::runtime_error NoAccountFor(const peertopeer::Swap& swap, SwapSide side)
{
    return std::runtime_error("No account for " + UnitOf(swap, side).code.toStdString());
}

} // namespace kalvren::swapprocessor
