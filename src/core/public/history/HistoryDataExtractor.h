#pragma once

#include "currency/CurrencyUnit.h"
#include "ethereum/Erc20HistoryElement.h"
#include "ethereum/EthHistoryElement.h"
#include "ethereum/EthInternalHistoryElement.h"
#include "history/AddressHistoryEntry.h"
#include "history/BtcTransactionAnalyseData.h"

#include <optional>
#include <string>

namespace kalvren::core {

// Turns the chain data of one account's address into history entries. One extractor serves
// one history pass on one thread: construct it with the own address, feed it, read the result.
//
// Data from outside is checked first: a transaction or element that cannot be converted (a
// number text that is no number, an output index beyond its transaction, a token contract the
// registry does not know) adds nothing and is logged, and the pass goes on with the next one.
class HistoryDataExtractor {
public:
    // Bitcoin: the account's address, compared exactly. Ether and tokens: the "0x" address,
    // compared without regard to letter case. `coin` is the own coin of the address's chain (a
    // catalogue entry, kept by reference): Bitcoin and Ether entries carry its code and decimals.
    HistoryDataExtractor(std::string ownAddress, const api::CurrencyUnit& coin);

    // Bitcoin: one received entry per output paying the own address when the spent outputs
    // belong to others (or the transaction is a coinbase); when every known spent output is
    // the own address's, one sent entry per output paying others, the first carrying the fee
    // (0 unless every spent output is known). Change gives no entry; a transfer from the own
    // address to itself gives one sent entry of amount "0" and its fee.
    void addTransaction(const BtcTransactionAnalyseData& data);
    // Ether: a transaction of the own address is always an entry, its gas the fee: a contract
    // call or creation of value "0" too, and a failed one or one to itself (amount "0": the
    // value stayed). An own approve or transfer call of a token has its marker (TokenCallMarker)
    // before its receiver.
    // Another's is an entry when it succeeded with a value other than "0". Mined from its first
    // confirmation on.
    void addTransaction(const etherscan::eth_history::EthHistoryElement& element);
    // Ether moved by a contract: one entry unless the value is exactly "0"; always mined. A
    // creation's receiver is the "Contract creation: " marker and the contract made.
    void addTransaction(const etherscan::eth_internal_history::EthInternalHistoryElement& element);
    // A token transfer: code and decimals come from the registry entry of the contract address;
    // sender and receiver as the element names them, without markers; mined from its first
    // confirmation on.
    void addTransaction(const etherscan::erc20_history::Erc20HistoryElement& element);

    const AddressHistory& getHistoryData() const { return history; }

private:
    bool IsOwnEthereumAddress(const std::string& address) const;

    AddressHistory history;
    std::string own_address;
    const api::CurrencyUnit& m_coin;
};

// The marker of an own Ether transaction that called a token: kTokenApprovalMarker for
// approve (etherscan::eth_history::IsTokenApproval), kTokenTransferMarker for transfer
// (IsTokenTransfer); nothing for any other transaction.
std::optional<std::string> TokenCallMarker(const etherscan::eth_history::EthHistoryElement& element);

} // namespace kalvren::core
