#pragma once

#include "accounts/BitcoinAccount.h"
#include "accounts/ERC20Account.h"
#include "accounts/EthereumAccount.h"
#include "currency/ChainKinds.h"

#include <stdexcept>
#include <type_traits>

// The one place of the wallet that tells the account kinds apart: every other module of the
// wallet hands it one handler per kind. The token account's class derives from the Ether
// account's, so the kind tells, never a cast alone. Any thread.
namespace kalvren::wallet::kinds {

// Whether `kind` is one the wallet makes accounts of (all but None).
inline bool IsKnown(core::chains::AccountKind kind)
{
    return kind != core::chains::AccountKind::None;
}

// The handler of `kind`, called without arguments: onBitcoin(), onEther() or onToken(). Returns
// what it returns, as onBitcoin's type. A kind of no account (None) throws std::runtime_error.
template <typename OnBitcoin, typename OnEther, typename OnToken>
std::invoke_result_t<OnBitcoin&> VisitKind(
    core::chains::AccountKind kind, OnBitcoin&& onBitcoin, OnEther&& onEther, OnToken&& onToken)
{
    switch (kind) {
    case core::chains::AccountKind::Bitcoin: return onBitcoin();
    case core::chains::AccountKind::Ether: return onEther();
    case core::chains::AccountKind::Erc20: return onToken();
    case core::chains::AccountKind::None: break;
    }
    throw std::runtime_error("an account of no known kind");
}

namespace detail {

// `account` as `Kind`, as const as it is given; throws std::runtime_error when its class is not
// its kind's.
template <typename Kind, typename Base> auto& As(Base& account)
{
    using Target = std::conditional_t<std::is_const_v<Base>, const Kind, Kind>;
    auto* cast = dynamic_cast<Target*>(&account);
    if (!cast)
        throw std::runtime_error("an account whose class is not its kind's");
    return *cast;
}

} // namespace detail

// The handler of the account's kind, given the account as its kind's class (const when
// `account` is): onBitcoin(BitcoinAccount&), onEther(EthereumAccount&) or
// onToken(ERC20Account&). Returns what it returns, as onBitcoin's type. An account of no known
// kind, or whose class is not its kind's, throws std::runtime_error.
template <typename Account, typename OnBitcoin, typename OnEther, typename OnToken,
    typename = std::enable_if_t<std::is_base_of_v<core::api::Account, std::remove_const_t<Account>>>>
decltype(auto) VisitAccount(Account& account, OnBitcoin&& onBitcoin, OnEther&& onEther, OnToken&& onToken)
{
    using Result = std::invoke_result_t<OnBitcoin&, decltype(detail::As<BitcoinAccount>(account))>;
    return VisitKind(
        account.GetKind(), [&]() -> Result { return onBitcoin(detail::As<BitcoinAccount>(account)); },
        [&]() -> Result { return onEther(detail::As<EthereumAccount>(account)); },
        [&]() -> Result { return onToken(detail::As<ERC20Account>(account)); });
}

} // namespace kalvren::wallet::kinds
