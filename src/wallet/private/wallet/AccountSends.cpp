#include "wallet/AccountSends.h"

#include "wallet/AccountKinds.h"
#include "wallet/CoreAccounts.h"
#include "wallet/WalletAccount.h"

#include "accounts/aleth/CommonData.h"
#include "accounts/BtcUtxoWithType.h"
#include "bitcoin/Codecs.h"
#include "cache/GlobalCache.h"
#include "common/Log.h"
#include "currency/AmountText.h"
#include "currency/ChainTable.h"
#include "keys/SegwitAddr.h"
#include "network/Error.h"

#include <QString>

#include <exception>
#include <stdexcept>
#include <vector>

namespace kalvren::wallet::send {

struct CachedOutputs {
    UtxoData utxo;
};

namespace {

// Fee estimates pay this address of the account's network: any valid address gives the size.
const char* const kEtherEstimateAddress = "0x1111111111111111111111111111111111111111";
constexpr std::uint8_t kBitcoinEstimateHashByte = 0x11;

// A broadcast that ended without an answer (3 "timeout") may still have reached the node, and a
// busy node takes a transaction in later than the answer was due: the chain is asked again for
// this long, a lookup every kLostAnswerLookupGap, before the failure is reported.
constexpr std::chrono::seconds kLostAnswerSearch { 20 };
constexpr std::chrono::milliseconds kLostAnswerLookupGap { 1000 };

// Fills `field` from a cache entry that holds its type (or one that converts to it).
template <typename T> void Fill(std::optional<T>& field, const QVariant& value)
{
    if (value.canConvert<T>())
        field = value.value<T>();
}

// The nonces are the chain's address's (`chainScope`), which a token account sends from too.
template <typename Data> Data ReadEtherFamily(const std::string& scope, const std::string& chainScope)
{
    using core::cache::GlobalCache;
    Data data;
    Fill(data.balance, GlobalCache::GetValue("Account", scope.c_str(), "Balance"));
    Fill(data.networkFee, GlobalCache::GetValue("Account", scope.c_str(), "NetworkFee"));
    Fill(data.nonceUnconfirmed, GlobalCache::GetValue("Account", chainScope.c_str(), "NonceUnconfirmed"));
    Fill(data.nonceConfirmed, GlobalCache::GetValue("Account", chainScope.c_str(), "NonceConfirmed"));
    return data;
}

void FillCached(BitcoinAccount::SendBuildParams& params, const BtcData& cached)
{
    params.balance = cached.balance;
    params.fee_info = cached.networkFee;
    if (cached.outputs)
        params.utxos = cached.outputs->utxo;
}

template <typename Cached> void FillCached(EthereumAccount::SendBuildParams& params, const Cached& cached)
{
    params.balance = cached.balance;
    params.network_fee = cached.networkFee;
    params.nonce_unconfirmed = cached.nonceUnconfirmed;
    params.nonce_confirmed = cached.nonceConfirmed;
}

// The balance in `cached` when it holds the family's record.
template <typename Cached> std::optional<core::api::Balance> BalanceIn(const QVariant& cached)
{
    return cached.canConvert<Cached>() ? cached.value<Cached>().balance : std::nullopt;
}

// The family's record out of `cached`; throws when it holds another.
template <typename Cached> Cached CachedOf(const QVariant& cached, const char* family)
{
    if (!cached.canConvert<Cached>())
        throw std::runtime_error(std::string("invalid currency data for ") + family);
    return cached.value<Cached>();
}

// The account's answer as a record; the account's failures as error records.
template <typename Future, typename Accept>
TransactionData Await(Future future, const std::string& destination, const std::string& amount, const Accept& accept)
{
    TransactionData data;
    try {
        data = accept(future.get());
    } catch (const core::Error& e) {
        data.error = true;
        data.errorText = e.message;
    } catch (const std::exception& e) {
        data.error = true;
        data.errorText = e.what();
    }
    data.destination = destination;
    data.amountText = amount;
    return data;
}

// The record of a transaction the account built: its three sums, and the account's own record,
// which a broadcast hands back to the account.
template <typename Transaction> TransactionData BuildSucceeded(const Transaction& transaction)
{
    TransactionData data;
    data.fee = transaction.fee;
    data.amount = transaction.amount;
    data.total = transaction.total;
    data.transaction = QVariant::fromValue(transaction);
    return data;
}

// Whether the server shows the transaction `hash` names, in its mempool or in a block. Anything
// that keeps it from telling counts as no.
bool BitcoinChainHolds(const BitcoinAccount& account, const std::string& hash)
{
    try {
        return account.BytesLookUp(hash).has_value();
    } catch (const core::Error&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// Whether the transaction `hash` names is mined and did its work. Anything that keeps the
// account from telling counts as no.
bool EtherChainHolds(EthereumAccount& account, const std::string& hash)
{
    try {
        return account.CheckTransactionSucceeded(hash).get();
    } catch (const core::Error&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// Whether `onChain` finds the transaction after its broadcast failed with `error`: asked once
// after a refusal; after a lost answer, asked again for a while unless stopped first.
bool ChainHoldsAfterFailedBroadcast(const core::Error& error, const std::function<bool()>& onChain,
    const std::function<bool(std::chrono::milliseconds)>& stopWithin)
{
    if (onChain())
        return true;
    // A node that refused has seen the transaction: the one lookup told.
    if (error.code != core::Error::kNoAnswer)
        return false;
    const auto end = std::chrono::steady_clock::now() + kLostAnswerSearch;
    while (std::chrono::steady_clock::now() < end) {
        if (stopWithin(kLostAnswerLookupGap))
            return false;
        if (onChain())
            return true;
    }
    return false;
}

} // namespace

QVariant ReadCachedData(const WalletAccount& handle)
{
    const core::api::Account& account = CoreAccounts::Of(handle);
    using core::cache::GlobalCache;
    const core::api::CurrencyUnit& unit = account.GetCurrencyUnit();
    const std::string scope = core::chains::CacheScopeOf(unit);
    return kinds::VisitKind(
        account.GetKind(),
        [&] {
            BtcData data;
            Fill(data.balance, GlobalCache::GetValue("Account", scope.c_str(), "Balance"));
            Fill(data.networkFee, GlobalCache::GetValue("Account", scope.c_str(), "NetworkFee"));
            std::optional<UtxoData> outputs;
            Fill(outputs, GlobalCache::GetValue("Account", scope.c_str(), "UTXO"));
            if (outputs)
                data.outputs = std::make_shared<const CachedOutputs>(CachedOutputs { std::move(*outputs) });
            return QVariant::fromValue(data);
        },
        [&] { return QVariant::fromValue(ReadEtherFamily<EthData>(scope, scope)); },
        [&] {
            return QVariant::fromValue(
                ReadEtherFamily<Erc20Data>(scope, core::chains::CacheScopeOf(unit.parent ? *unit.parent : unit)));
        });
}

std::optional<core::api::Balance> CachedBalance(const WalletAccount& account, const QVariant& cached)
{
    return kinds::VisitKind(
        account.GetKind(), [&] { return BalanceIn<BtcData>(cached); }, [&] { return BalanceIn<EthData>(cached); },
        [&] { return BalanceIn<Erc20Data>(cached); });
}

void RefreshCachedData(WalletAccount& handle)
{
    // Only the side effects: the fresh values reach the cache for the next read.
    const auto refreshEther = [](EthereumAccount& ether) {
        ether.UpdateBalance();
        ether.UpdateNetworkFee();
        ether.GetNonceUnconfirmed();
        ether.GetNonceConfirmed();
    };
    kinds::VisitAccount(
        CoreAccounts::Of(handle),
        [](BitcoinAccount& bitcoin) {
            bitcoin.UpdateBalance();
            bitcoin.UpdateNetworkFee();
            bitcoin.GetUtxo();
        },
        refreshEther, refreshEther);
}

std::string FeeEstimateAddress(const WalletAccount& handle)
{
    const auto ether = [](const EthereumAccount&) -> std::string { return kEtherEstimateAddress; };
    return kinds::VisitAccount(
        CoreAccounts::Of(handle),
        [](const BitcoinAccount& bitcoin) {
            return segwit_addr::encode(
                bitcoin.GetNetwork().bech32Prefix, 0, std::vector<std::uint8_t>(20, kBitcoinEstimateHashByte));
        },
        ether, ether);
}

namespace {

// Builds a send of `amount` to `destination` from an Ether or token account; its cached data is
// the `Cached` record. The token account's own build makes the token's transfer.
template <typename Cached, typename EtherFamilyAccount>
TransactionData BuildEtherFamily(EtherFamilyAccount& account, const std::string& destination, const std::string& amount,
    const std::optional<QVariant>& cached, const char* family)
{
    EthereumAccount::SendBuildParams params;
    if (cached)
        FillCached(params, CachedOf<Cached>(*cached, family));
    params.destination = destination;
    params.amount = amount;
    params.send_all = true;
    return Await(account.BuildTransactionForSend(params), destination, amount,
        [](const EthereumAccount::SendBuildResult& result) {
            return result.error ? Failed<TransactionData>(result.error_message) : BuildSucceeded(result.transaction_data);
        });
}

TransactionData BuildOnce(core::api::Account& account, const std::string& destination, const std::string& amount,
    const std::optional<QVariant>& cached)
{
    return kinds::VisitAccount(
        account,
        [&](BitcoinAccount& bitcoin) {
            BitcoinAccount::SendBuildParams params;
            if (cached)
                FillCached(params, CachedOf<BtcData>(*cached, "BTC"));
            params.address = destination;
            params.amount = amount;
            params.send_all = true;
            return Await(bitcoin.BuildTransactionForSend(params), destination, amount,
                [](const BitcoinAccount::SendBuildResult& result) {
                    return result.error ? Failed<TransactionData>(result.error_text) : BuildSucceeded(result.data);
                });
        },
        [&](EthereumAccount& ether) { return BuildEtherFamily<EthData>(ether, destination, amount, cached, "ETH"); },
        [&](ERC20Account& token) { return BuildEtherFamily<Erc20Data>(token, destination, amount, cached, "ERC20"); });
}

} // namespace

bool ServerConnected(const WalletAccount& handle)
{
    const auto ether = [](const EthereumAccount& account) { return account.EthereumObserverIsConnected(); };
    return kinds::VisitAccount(
        CoreAccounts::Of(handle), [](const BitcoinAccount& bitcoin) { return bitcoin.BitcoinObserverIsConnected(); },
        ether, ether);
}

TransactionData Build(WalletAccount& handle, const std::string& destination, const std::string& amount,
    const std::optional<QVariant>& cached)
{
    core::api::Account& account = CoreAccounts::Of(handle);
    if (destination.empty())
        return Failed<TransactionData>("incorrect address");
    if (amount.empty())
        return Failed<TransactionData>("incorrect amount");
    TransactionData built = BuildOnce(account, destination, amount, cached);
    built.unreachable = !ServerConnected(handle);
    return built;
}

SendTransactionData Broadcast(WalletAccount& handle, const TransactionData& data,
    const std::function<bool(std::chrono::milliseconds)>& stopWithin)
{
    core::api::Account& account = CoreAccounts::Of(handle);
    std::future<std::string> hash;
    // The transaction's own hash, and whether the chain holds the transaction already.
    std::string ownHash;
    std::function<bool()> onChain;
    const auto sendEther = [&](EthereumAccount& ether) {
        if (!data.transaction.canConvert<EthereumAccount::TransactionData>())
            throw std::runtime_error("invalid transaction data");
        const dev::eth::Transaction transaction = data.transaction.value<EthereumAccount::TransactionData>().transaction;
        const auto own = transaction.sha3();
        ownHash = dev::toHex(own.begin(), own.end(), "0x");
        onChain = [&ether, ownHash] { return EtherChainHolds(ether, ownHash); };
        hash = ether.SendTransaction(transaction);
    };
    kinds::VisitAccount(
        account,
        [&](BitcoinAccount& bitcoin) {
            if (!data.transaction.canConvert<BitcoinAccount::TransactionData>())
                throw std::runtime_error("invalid transaction data");
            const bitcoin::Transaction transaction
                = data.transaction.value<BitcoinAccount::TransactionData>().transaction;
            ownHash = bitcoin::EncodeHash(transaction.Hash());
            onChain = [&bitcoin, ownHash] { return BitcoinChainHolds(bitcoin, ownHash); };
            hash = bitcoin.SendTransaction(transaction);
        },
        sendEther, sendEther);
    const core::api::CurrencyUnit& unit = account.GetCurrencyUnit();
    const auto sent = [&](const std::string& txHash) {
        SendTransactionData result;
        result.txHash = txHash;
        result.destination = data.destination;
        result.amountText = core::FormatDecimal(float100_t(data.amount) / float100_t(unit.scale), unit.decimals);
        return result;
    };
    try {
        const std::string txHash = hash.get();
        if (txHash.empty())
            return Failed<SendTransactionData>("Send transaction failed: empty transaction hash");
        return sent(txHash);
    } catch (const core::Error& e) {
        // The answer was lost, or the transaction was sent again after an earlier answer was lost
        // and nodes refuse such a repeat (as known, or as spending what it spent itself): if the
        // chain holds it, the money has moved, and the user must not be told otherwise.
        if (ChainHoldsAfterFailedBroadcast(e, onChain, stopWithin)) {
            KLOG(log::Swaps, log::warning) << "broadcast failed (" << e.message << "), but the chain holds " << ownHash;
            return sent(ownHash);
        }
        return Failed<SendTransactionData>("Got error in send transaction: " + e.message);
    } catch (const std::exception& e) {
        return Failed<SendTransactionData>(std::string("Got exception in send transaction: ") + e.what());
    }
}

} // namespace kalvren::wallet::send
