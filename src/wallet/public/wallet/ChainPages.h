#pragma once

#include "currency/CurrencyUnit.h"

#include <QString>

namespace kalvren::wallet {
class WalletAccount;
}

// What the send dialog names of the chain that carries an account's currency: its name and a
// public explorer's page of a transaction. Any thread (they read the fixed chain table).
namespace kalvren::wallet {

// The name of the chain that carries `unit` and pays its fees ("Ethereum" for a token on it);
// the unit's own name for a unit the wallet carries on no chain.
QString PayingChainName(const core::api::CurrencyUnit& unit);

// Whether `hash` has the form of a transaction hash of the account's chain: 64 hex digits,
// after "0x" on an Ethereum-like chain. A hash a server gave goes into a link only then.
bool IsTransactionHash(const WalletAccount& account, const QString& hash);

// A public explorer's page of the transaction `hash` on the account's chain and network; empty
// when the account's chain is a local one (no public explorer knows its transactions) or its
// network has no explorer. `hash` is put in as given: check its form first.
QString ExplorerLink(const WalletAccount& account, const QString& hash);

} // namespace kalvren::wallet
