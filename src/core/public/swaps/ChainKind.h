#pragma once

#include "currency/CurrencyUnit.h"

namespace kalvren::peertopeer {

// How a side of a swap is carried out on its chain, by the account kind the chain table gives
// the side's currency.
enum class ChainKind {
    // A currency without swap steps (the null unit among them).
    None,
    // A Bitcoin account: the HTLC is a P2WSH output.
    BitcoinLike,
    // An Ether account: the HTLC is a contract holding Ether.
    EtherLike,
    // A token account of the ERC20 token registry: the HTLC is a contract holding tokens.
    Erc20Like,
};

ChainKind GetChainKind(const core::api::CurrencyUnit& unit);

} // namespace kalvren::peertopeer
