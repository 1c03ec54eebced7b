#pragma once

// The kinds a currency's chain and account come in: plain values the screens may see, apart from
// the chain table (currency/ChainTable.h) that holds each currency's facts.
namespace kalvren::core::chains {

// The kind of chain a currency's transactions live on: Bitcoin-like (outputs and scripts, an
// Electrum server) or Ethereum-like (accounts and contracts, a node and an explorer). A token
// has its chain's family.
enum class ChainFamily { Bitcoin, Ether };

// Which account carries the currency in the wallet; None for a currency the wallet holds no
// account of.
enum class AccountKind { None, Bitcoin, Ether, Erc20 };

} // namespace kalvren::core::chains
