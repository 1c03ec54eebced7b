#pragma once

#include "bitcoin/Network.h"
#include "currency/CurrencyUnit.h"
#include "electrum/TransactionVerbose.h"
#include "history/AddressHistoryEntry.h"

#include <string>

namespace kalvren::electrum {
class ElectrumObserver;
} // namespace kalvren::electrum

namespace kalvren {

class BitcoinServerView;

// The Bitcoin account's history passes over its server's list. A transaction's outputs and
// inputs are read from its raw bytes, never from the server's verbose form; bytes that are not
// the transaction are reported to the server view as a lie. Requires the database to be set up.
// Blocks on the network and the database: a worker thread's calls.
class BitcoinHistoryPass {
public:
    // `observer` (the account's own server, connected when a pass runs) and `view` must outlive
    // the pass; `network` names the account's addresses.
    BitcoinHistoryPass(electrum::ElectrumObserver& observer, BitcoinServerView& view, bitcoin::Network network);

    // One pass over the server's history of the account's script `scriptHash` (each transaction
    // once): every transaction not yet stored as mined with a time, and the previous transaction
    // of each of its inputs (a coinbase input passed over), is fetched, stored as verbose
    // transaction and given to the history of `address` in `unit`. Returns the entries of the
    // pass, stored too (a failed store is logged). A request failure is thrown as
    // kalvren::core::Error and ends the pass.
    core::AddressHistory Run(const std::string& scriptHash, const std::string& address, const core::api::CurrencyUnit& unit);

private:
    // Fetches a verbose transaction and stores it with what the history counts read from its
    // bytes (CountedFromBytes); a failed store is logged and passed over.
    electrum::transaction_verbose::TransactionVerbose FetchAndStoreTransaction(
        const std::string& txHash, const std::string& address) const;
    // The server's verbose form of `txHash` with its outputs and inputs as its raw bytes hold them
    // (electrum::BytesOf): each output's value and script, `address` only on an output that pays
    // its script, each input's outpoint. Bytes that are not the transaction are reported as a lie
    // and thrown as kalvren::core::Error 2.
    electrum::transaction_verbose::TransactionVerbose CountedFromBytes(electrum::transaction_verbose::TransactionVerbose verbose,
        const std::string& txHash, const std::string& address) const;

    electrum::ElectrumObserver& m_observer;
    BitcoinServerView& m_view;
    const bitcoin::Network m_network;
};

} // namespace kalvren
