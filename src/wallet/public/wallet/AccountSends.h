#pragma once

#include "currency/Balance.h"
#include "common/Numbers.h"
#include "currency/FeeInfo.h"

#include <QMetaType>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kalvren::wallet {
class WalletAccount;
}

// The user's own sends from one account: what the account last cached about itself, the
// building and signing of a transaction, and its broadcast. Every function blocks on the
// account's network work: call them from a background task, never the GUI thread. The account
// is told by its kind; one of no known kind, or a record of another family, throws
// std::runtime_error; the account's own failures come back in the records.
namespace kalvren::wallet::send {

// The records, plain values.

// The outputs a Bitcoin account last cached as spendable; only Build reads them.
struct CachedOutputs;

// Cached data of a Bitcoin account.
struct BtcData {
    std::optional<core::api::Balance> balance;
    std::optional<core::FeeInfo> networkFee;
    // Null until the account has told its outputs.
    std::shared_ptr<const CachedOutputs> outputs;
};

// Cached data of an Ether account.
struct EthData {
    std::optional<core::api::Balance> balance;
    std::optional<core::FeeInfo> networkFee;
    // Transactions sent including pending ones, and those of the latest block.
    std::optional<uint128_t> nonceUnconfirmed;
    std::optional<uint128_t> nonceConfirmed;
};

// Cached data of a token account: its own balance and fee, and the nonces of the Ether address
// it sends from. A type of its own, never read as EthData.
struct Erc20Data {
    std::optional<core::api::Balance> balance;
    std::optional<core::FeeInfo> networkFee;
    std::optional<uint128_t> nonceUnconfirmed;
    std::optional<uint128_t> nonceConfirmed;
};

// A built, signed, not yet broadcast transaction, or why none was built. Amounts in base
// units: `fee` in the fee currency (Ether for a token), `amount` and `total` in the account's
// currency. `transaction` holds the account family's transaction record.
struct TransactionData {
    bool error = false;
    std::string errorText;
    // The account's server was not connected as the build ended: a failure is the server's
    // outage (which its client logs and tells once), and a fee from cached values a last-known one.
    bool unreachable = false;
    std::string destination;
    // The amount as typed, in whole coins.
    std::string amountText;
    uint256_t fee = 0;
    uint256_t amount = 0;
    uint256_t total = 0;
    QVariant transaction;
};

// The outcome of a broadcast.
struct SendTransactionData {
    bool error = false;
    std::string errorText;
    std::string destination;
    // In whole coins of the account's currency.
    std::string amountText;
    std::string txHash;
};

// A record (TransactionData or SendTransactionData) of a failure, told by `text`.
template <typename Record> Record Failed(std::string text)
{
    Record record;
    record.error = true;
    record.errorText = std::move(text);
    return record;
}

// What the account last cached about itself: its family's record (BtcData, EthData or
// Erc20Data) in a variant; fields it has not told yet stay empty.
QVariant ReadCachedData(const WalletAccount& account);
// The balance in `cached`, a record ReadCachedData returned for the account; nothing while the
// account has not told it, or when the record is another family's. Never blocks.
std::optional<core::api::Balance> CachedBalance(const WalletAccount& account, const QVariant& cached);
// Asks the account to refresh what ReadCachedData reads, for the next read; returns at once.
void RefreshCachedData(WalletAccount& account);

// A fixed address of the account's own network, for fee estimates only: any valid address
// gives the transaction's size.
std::string FeeEstimateAddress(const WalletAccount& account);

// Whether the server the account's builds and sends need is connected now. Any thread.
bool ServerConnected(const WalletAccount& account);

// Builds and signs a transaction paying `amount` (whole coins, lowered to what the balance
// allows) to `destination`. With `cached` (the family's record from ReadCachedData) the
// account builds on those values, as a fee estimate does; without it on fresh ones, as for the
// transaction to be sent. The record is marked `unreachable` when the account's server is not
// connected once the build has ended.
TransactionData Build(WalletAccount& account, const std::string& destination, const std::string& amount,
    const std::optional<QVariant>& cached);

// Broadcasts a transaction that Build made. A refused or unanswered broadcast of a transaction
// the chain holds comes back as sent, with the transaction's own hash: after a refusal the
// chain is asked once; after a lost answer again for a while, a lookup every gap, unless
// `stopWithin(gap)` (which waits up to the gap) answers true first.
SendTransactionData Broadcast(WalletAccount& account, const TransactionData& data,
    const std::function<bool(std::chrono::milliseconds)>& stopWithin);

} // namespace kalvren::wallet::send

Q_DECLARE_METATYPE(kalvren::wallet::send::BtcData)
Q_DECLARE_METATYPE(kalvren::wallet::send::EthData)
Q_DECLARE_METATYPE(kalvren::wallet::send::Erc20Data)
Q_DECLARE_METATYPE(kalvren::wallet::send::TransactionData)
Q_DECLARE_METATYPE(kalvren::wallet::send::SendTransactionData)
