#pragma once

#include "accounts/aleth/Transaction.h"
#include "accounts/aleth/TransactionSkeleton.h"
#include "accounts/Account.h"
#include "currency/Balance.h"
#include "common/Numbers.h"
#include "common/OwnedTasks.h"
#include "common/ThreadPool.h"
#include "currency/FeeInfo.h"
#include "ethereum/EthGetTransactionByHash.h"
#include "ethereum/EthHistoryElement.h"
#include "history/HistoryDataExtractor.h"
#include "keys/SecureTypes.h"

#include <QMetaType>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>


namespace kalvren::ethereum {
class EthereumObserver;
} // namespace kalvren::ethereum

namespace kalvren::web3 {
struct TransactionReceipt;
} // namespace kalvren::web3

namespace kalvren {

class NonceLease;

// The wallet's Ether account. It holds no keys and no chain data: its key comes from the key
// generator at a fixed path, and every request goes through the Ethereum observer. Each
// network operation runs as a task on the wallet's worker pool and returns a future at once;
// a balance or fee task announces its result by its signal, then stores it in the global
// value cache ("Account::ETH::Balance", "::NetworkFee", "::NonceUnconfirmed",
// "::NonceConfirmed"), then fulfils the future. A failed task does none of these.
//
// Whenever the observer reports Connected the account refreshes balance, fee and both
// nonces, dropping the four futures.
//
// Nonces: every build that picks its own nonce leases it for this address across all
// accounts of the process, so builds made at the same time never share one; the lease ends
// when the transaction is broadcast (the nonce then stays taken until the node counts it, or
// for a while when it never does) or when every copy of its TransactionData is gone, however
// late that is.
class EthereumAccount : public core::api::Account {
    Q_OBJECT

public:
    // Gas limits, also the factors of the fee record.
    static constexpr std::uint32_t EtherStandardTxGas = 21000;
    // The funding creates the HTLC: about 127,000 for its code, with room to spare.
    static constexpr std::uint32_t EtherFundGas = 133000;
    static constexpr std::uint32_t EtherRefundGas = 100000;
    static constexpr std::uint32_t EtherRedeemGas = 100000;
    // Added to the standard limit for each byte of call data.
    static constexpr std::uint32_t DataByteGas = 68;

    // A signed transaction with its money figures in wei: `fee` is the most it can cost (gas
    // limit × gas price); for a send, `amount` reaches the recipient and `total` = `amount` +
    // `fee`, both 0 for other builds.
    struct TransactionData {
        dev::eth::Transaction transaction;
        uint256_t fee = 0;
        uint256_t amount = 0;
        uint256_t total = 0;
        // Holds the transaction's nonce for it until broadcast; empty for a nonce the caller chose.
        std::shared_ptr<const NonceLease> nonce_lease;
    };

    // A transfer request. What the caller leaves empty of balance, fee record and nonces the
    // builder fetches itself; fee record and nonces come back filled in the result.
    struct SendBuildParams {
        // "0x" and 40 hex digits.
        std::string destination;
        // In ether: digits, optionally a point and more digits.
        std::string amount;
        // Lower the amount so that amount and fee fit the balance.
        bool send_all = false;
        std::optional<core::api::Balance> balance;
        std::optional<core::FeeInfo> network_fee;
        std::optional<uint128_t> nonce_unconfirmed;
        std::optional<uint128_t> nonce_confirmed;
    };

    struct SendBuildResult {
        // A failed build: its text, and every other member at its default.
        static SendBuildResult Failed(std::string message)
        {
            SendBuildResult result;
            result.error = true;
            result.error_message = std::move(message);
            return result;
        }

        bool error = false;
        std::string error_message;
        // Default on failure, like `transaction_data`.
        SendBuildParams params;
        TransactionData transaction_data;
    };

    // `observer` must not be null and must outlive the account.
    EthereumAccount(const core::api::CurrencyUnit& unit, bool testnet, ethereum::EthereumObserver* observer,
        thread_pool& pool, QObject* parent = nullptr);
    // Stops reacting to the observer, then waits until none of the account's tasks runs; those
    // still queued throw common::OwnedTasks::Closed instead of running. Other work on the pool is
    // not waited for: it may wait for answers that only this thread delivers.
    ~EthereumAccount() override;

    // The types the account's signals, cache entries and results carry, for queued
    // connections and QVariant. Call once on the main thread before connecting.
    static void RegisterMetaTypes();

    core::chains::AccountKind GetKind() const override { return core::chains::AccountKind::Ether; }
    std::future<core::AddressHistory> UpdateHistory() override;
    std::future<core::api::Balance> UpdateBalance() override;
    std::future<core::FeeInfo> UpdateNetworkFee() override;
    // "0x" and 40 lower-case hex digits, derived anew at each call.
    std::string GetAddress() const override;
    // The chain table's key path of the chain (a token's: its parent's) on the account's
    // network: for Ether "/44'/1'/0'/0/0" on the test network, "/44'/60'/0'/0/0" otherwise.
    std::string GetDerivationPath() const override;
    // The address's 40 hex digits without "0x".
    std::string GetHtlcCompatibleAddress() const override;
    // The Ether HTLC's code filled from `data`, hex without "0x". Throws std::runtime_error
    // "Invalid HTLC construction data: <term>" for a term of the wrong width or with other
    // characters than hex digits: secret hash 64, lock time 8, addresses 40 without "0x".
    std::string GetHtlcContractCode(const core::api::HtlcConstructionData& data) const override;

    // Throws std::runtime_error "Key derivation failed" when the key generator gives no
    // usable key, and kalvren::NotInited before a wallet is open. Made once per public key:
    // another wallet's key makes it anew.
    std::string GetCurrentFullEthereumAddress() const;
    bool EthereumObserverIsConnected() const;
    // The observer every request of the account goes through, for callers that follow the
    // account's transactions on the node.
    ethereum::EthereumObserver* Observer() const { return m_observer; }

    // The block range of the next history update: from 30 blocks below the highest stored
    // block of the Ether history (0 below that, or while a sent entry is stored without its
    // fee) to the node's newest block. Throws
    // std::runtime_error "History update failed: EthereumAccount" when the observer is not
    // connected, and the node request's core::Error when it fails. Blocks the calling worker.
    void GetMinMaxBlockHeight(uint128_t& min, uint128_t& max) const;
    // Fetches the address's normal and internal transactions of the range from the block
    // explorer, has the extractor turn them into entries, stores both and announces the
    // entries (when there are any) with HistoryUpdated. An explorer failure throws its
    // core::Error and stores nothing, so the next update asks for the same blocks again.
    // Blocks the calling worker.
    void UpdateHistoryEth(const uint128_t& min, const uint128_t& max, core::HistoryDataExtractor& extractor) const;

    // The address's transaction count with pending transactions ("pending") and without
    // ("latest"); cached, not announced.
    std::future<uint128_t> GetNonceUnconfirmed();
    std::future<uint128_t> GetNonceConfirmed();

    // A signed Ether transfer within the balance. Every failure arrives as a result with
    // `error` set and its text in `error_message`.
    std::future<SendBuildResult> BuildTransactionForSend(const SendBuildParams& params);
    // Broadcasts; the future holds the hash the node gives the transaction.
    std::future<std::string> SendTransaction(const dev::eth::Transaction& transaction);

    // HTLC steps, each a signed transaction for SendTransaction with its fee (gas limit × gas
    // price; amount and total 0); a given nonce or gas price is used as it is, to send a step
    // again. A gas price above the ceiling, or a fee above half of the amount funded, fails a
    // funding with FeeRefused; the same, or for Ether a fee above half of what the contract
    // holds, fails a redeem or refund with SpendPostponed: it is to be tried again, never given
    // up. Funding creates the contract filled from `data` (terms checked first, as
    // GetHtlcContractCode does) holding `data.amount`, a decimal text in ether (missing:
    // std::bad_optional_access; not a plain decimal: "wei amount is not a number"). Redeem
    // calls the contract with the secret, exactly 64 hex digits after an optional "0x" (else
    // "Invalid HTLC secret"); refund calls it without data. Contract addresses are 40 hex
    // digits after an optional "0x".
    // A swap that agreed on its code before the current form (`agreedCode`, see
    // HtlcCodeToCreate) creates it in that form.
    std::future<TransactionData> BuildTransactionForFund(const core::api::HtlcConstructionData& data,
        const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice,
        const std::string& agreedCode = std::string());
    std::future<TransactionData> BuildTransactionForRedeem(const std::string& contract_address,
        const std::string& secret, const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice);
    std::future<TransactionData> BuildTransactionForRefund(const std::string& contract_address,
        const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice);
    // Whether a sent transaction did its work: true once mined with status 1, false once mined
    // and reverted (a wrong secret, a refund before the lock time), which is a failure, never a
    // step done. A redeem or refund counts only by what it moved to its payee: one sent to a
    // contract already gone, or to a paid one that keeps its code, may succeed and pay nothing. Fails with core::Error 4
    // "Transaction receipt not found" while it is not mined.
    std::future<bool> CheckTransactionSucceeded(const std::string& hash);
    // Whether the mined transaction `hash` succeeded and redeemed the HTLC `contract`, called by
    // it or through another contract: counted, as CheckTransactionSucceeded counts a payout, by
    // what the contract moved to its redeemer, never by its log alone. Fails with core::Error 4
    // "Transaction receipt not found" while it is not mined, and with the node requests' failures.
    std::future<bool> CheckRedeemPaid(const std::string& hash, const std::string& contract);
    // Searches the explorer's list of the transactions `contract_address` ("0x" and 40 hex
    // digits, any case) received for a redeem call, from any sender, with call data whose
    // `hash_function` is `secret_hash`: newest first, back to block 0 or to `min_time_stamp`
    // (Unix seconds) when given. Empty when there is none.
    std::future<std::optional<etherscan::eth_history::EthHistoryElement>> GetRedeemTxForHtlc(
        const std::string& contract_address, const std::string& secret_hash,
        const std::function<std::string(const std::string&)>& hash_function,
        const std::optional<long long>& min_time_stamp);
    // The call data of a redeem without "0x": false for an input of under 2 characters. The
    // caller checks it against the secret hash.
    bool ExtractRedeemSecret(const web3::EthGetTransactionByHash& transaction, std::string& secret) const;
    // The four terms read back from a funding transaction's code; false unless it is exactly
    // as long as filled code. The amount is left as it is.
    bool ExtractHtlcConstructionData(
        const web3::EthGetTransactionByHash& transaction, core::api::HtlcConstructionData& data) const;

    // Fill sender, nonce, gas price and gas limit of a skeleton, asking the node for what is
    // missing; they block the calling worker. A given nonce or gas price wins; otherwise the
    // nonce is leased (see above) and the gas price is the fee estimate unless the skeleton
    // has one. A gas limit already set stays. A skeleton alone carries no lease, so its nonce
    // stays held until broadcast or until the hold runs out: builds use the operations that
    // give TransactionData.
    dev::eth::TransactionSkeleton PrepareTransaction(dev::eth::TransactionSkeleton skeleton,
        const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice);
    // The same with the counts and fee record of `params`, fetching and storing there what is
    // missing.
    dev::eth::TransactionSkeleton PrepareTransaction(dev::eth::TransactionSkeleton skeleton, SendBuildParams& params);
    // Prepares and signs; a zero recipient makes a contract creation. Amount and total are 0.
    TransactionData PrepareAndBuildTransaction(dev::eth::TransactionSkeleton skeleton,
        const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice);

protected:
    // The unit of the chain that carries this account's unit: a token's chain, a coin's own.
    const core::api::CurrencyUnit& ChainUnit() const;
    // The text of every task that needs the node while the observer is not connected.
    static constexpr const char* kNotConnected = "ethereum observer is not connected";

    // Run by the redeem and refund builds before anything is signed: throws when the contract
    // cannot pay out. Returns the Ether the payout moves, against which its fee is weighed; the
    // Ether contract pays what it holds, so the Ether account returns its balance.
    virtual std::optional<uint256_t> CheckBeforePayout(const std::string& contractAddress);
    // The body of CheckTransactionSucceeded.
    virtual bool TransactionSucceeded(const std::string& hash);
    // The HTLC code to create for `data`: GetHtlcContractCode's, or with `agreedCode` (the code
    // a swap agreed on, hex digits) given, that code when it is one of the HTLC's forms filled
    // with exactly these terms. Throws std::runtime_error "HTLC code does not match its terms"
    // otherwise, and what GetHtlcContractCode throws.
    virtual std::string HtlcCodeToCreate(
        const core::api::HtlcConstructionData& data, const std::string& agreedCode) const;
    // Whether the succeeded transaction in `receipt` paid out the HTLC `contract` (a redeem, or
    // a refund), whether it called the contract or another contract that called it. The Ether
    // HTLC: it logged its payout and moved what it held to its payee, as its code shows (gone
    // after its one payout under the older rules; the pays-once form pays only what it holds)
    // or, for the first form that keeps its code, its balance before and after the block.
    // Throws the node requests' failures.
    virtual bool PayoutMoved(const web3::TransactionReceipt& receipt, const std::string& contract);
    // The task bodies, run on a worker. A task that needs another's result runs its body
    // inline instead of queueing it and waiting, so tasks never wait on the pool; a derived
    // account overrides the balance and fee bodies to have its own used by the builds.
    virtual core::api::Balance BalanceTask();
    virtual core::FeeInfo NetworkFeeTask();

    // The end of a balance task: asks `ask` (again, up to three times in all, while it answers
    // zero and the balance cached under `cacheKey` is not zero), then announces the balance,
    // caches it and returns it.
    core::api::Balance PublishBalance(const std::string& cacheKey, const std::function<uint256_t()>& ask);
    // The end of a fee task: logs the node's gas price and the fees in Ether, each followed by
    // `unit`, then announces the record, caches it and returns it. An estimate above the gas
    // price ceiling throws FeeRefused instead, and nothing is announced.
    core::FeeInfo PublishNetworkFee(
        const core::FeeInfo& fee, const uint256_t& gasPrice, const char* unit, const std::string& cacheKey);

    // Throws core::NotConnected (a std::runtime_error) with `text` unless the observer is connected.
    void RequireConnection(const char* text) const;
    // Queues `task` on the pool as one of the account's own tasks (OwnedTasks::Guard).
    template <typename Task> auto Submit(Task&& task) { return m_pool.submit(m_ownTasks.Guard(std::forward<Task>(task))); }
    // Starts none of the account's queued tasks from now on and returns once its running ones have
    // ended; other owners' work on the shared pool is not waited for. For the destructors.
    void CloseTasks() { m_ownTasks.Close(); }

    // Prepares with the counts and fee record of `params`, as PrepareTransaction does, and
    // signs, the nonce's lease held by the result.
    TransactionData PrepareAndSignForSend(dev::eth::TransactionSkeleton skeleton, SendBuildParams& params);
    // Signs a prepared skeleton with the account key and fills the fee (gas × gas price).
    // Throws std::runtime_error "Key derivation failed" when there is no usable key.
    TransactionData SignPrepared(const dev::eth::TransactionSkeleton& skeleton,
        std::shared_ptr<const NonceLease> lease) const;

private:
    // What a preparation asks the node for: the "pending" and "latest" counts and the fee
    // record, each only when wanted, all asked at once, so that a slow link costs one round trip
    // for them rather than three. The first failure in that order is thrown on.
    struct PreparationAnswers {
        std::optional<uint128_t> pending;
        std::optional<uint128_t> latest;
        std::optional<core::FeeInfo> fee;
    };
    PreparationAnswers AskForPreparation(bool pending, bool latest, bool fee);
    uint128_t NonceTask(bool pending);
    dev::eth::TransactionSkeleton Prepare(dev::eth::TransactionSkeleton skeleton,
        const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice,
        std::shared_ptr<const NonceLease>* lease);
    dev::eth::TransactionSkeleton Prepare(dev::eth::TransactionSkeleton skeleton, SendBuildParams& params,
        std::shared_ptr<const NonceLease>* lease);
    // Prepares and signs a redeem or refund; a fee refused (above the ceiling, or above half of
    // a `value` above zero) throws SpendPostponed with a log line instead.
    TransactionData BuildPayout(const dev::eth::TransactionSkeleton& skeleton, const std::optional<uint256_t>& value,
        const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice, const char* step);
    // The node's transaction count of the address, "pending" or "latest".
    uint128_t NodeCount(bool pending) const;
    // Sender, gas price and gas limit as the preparations fill them.
    void FillSenderGas(dev::eth::TransactionSkeleton& skeleton, const uint256_t& gasPrice) const;
    SendBuildResult SendTask(SendBuildParams params);
    std::string BroadcastTask(const dev::eth::Transaction& transaction) const;
    std::string CacheKey(const char* name) const;

    thread_pool& m_pool;
    common::OwnedTasks m_ownTasks;
    ethereum::EthereumObserver* const m_observer;
    QMetaObject::Connection m_connectedHandler;
    // The address last made and the compressed public key it was made from; asked for from
    // the pool's workers too.
    mutable std::mutex m_addressMutex;
    mutable secure_bytes_t m_addressKey;
    mutable std::string m_address;
};

} // namespace kalvren

Q_DECLARE_METATYPE(kalvren::EthereumAccount::TransactionData)
