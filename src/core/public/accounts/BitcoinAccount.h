#pragma once

#include "accounts/BtcUtxoWithType.h"
#include "api/Account.h"
#include "api/Balance.h"
#include "bitcoin/Network.h"
#include "bitcoin/Transaction.h"
#include "currency/FeeInfo.h"

#include <QMetaType>

#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class thread_pool;

namespace kalvren::electrum {
class ElectrumObserver;
} // namespace kalvren::electrum

namespace kalvren {

// The wallet's Bitcoin account. It holds no keys and no connection: its key comes from the
// key generator at a fixed path, and every request goes through the Electrum observer. Each
// network operation runs as a task on the wallet's worker pool and returns a future at once;
// a task announces its result by its signal, then stores it in the global value cache
// ("Account::BTC::Balance", "::NetworkFee", "::UTXO"), then fulfils the future. A failed
// task does none of these: its exception goes into the future.
//
// Whenever the observer reports Connected the account subscribes to its address and
// refreshes balance, fee and unspent outputs, dropping the four futures.
class BitcoinAccount : public core::api::Account {
    Q_OBJECT

public:
    // A signed transaction with its money figures in satoshi: for a send, `amount` reaches
    // the recipient and `total` = `amount` + `fee` leaves the wallet.
    struct TransactionData {
        bitcoin::Transaction transaction;
        std::uint64_t fee = 0;
        std::uint64_t amount = 0;
        std::uint64_t total = 0;
    };

    // A payment request. What the caller leaves empty of balance, fee record and unspent
    // outputs the builder fetches itself.
    struct SendBuildParams {
        std::string address;
        // In bitcoin, at most 8 digits after the point.
        std::string amount;
        // Lower the amount so that amount and fee fit what the wallet holds.
        bool send_all = false;
        std::optional<core::api::Balance> balance;
        std::optional<core::FeeInfo> fee_info;
        std::optional<std::vector<BtcUtxoWithType>> utxos;
    };

    struct SendBuildResult {
        bool error = false;
        std::string error_text;
        // The request as asked; default on failure, like `data`.
        SendBuildParams params;
        TransactionData data;
    };

    // Appends the destination output paying `amount` satoshi to the request's address.
    using DestinationWriter = std::function<void(const SendBuildParams&, std::uint64_t, bitcoin::Transaction&)>;

    // Destination addresses are read on the test or the main network, as `testnet` says.
    BitcoinAccount(const core::api::CurrencyUnit& unit, bool testnet, electrum::ElectrumObserver* observer,
        thread_pool& pool, QObject* parent = nullptr);
    // For a chain with address forms of its own (a regtest node): `testnet` still chooses the
    // key path, `network` the destination addresses.
    BitcoinAccount(const core::api::CurrencyUnit& unit, bool testnet, const bitcoin::Network& network,
        electrum::ElectrumObserver* observer, thread_pool& pool, QObject* parent = nullptr);
    // Waits until the worker pool is idle, since queued tasks use the account.
    ~BitcoinAccount() override;

    // The types the account's signals, cache entries and results carry, for queued
    // connections and QVariant. Call once on the main thread before connecting.
    static void RegisterMetaTypes();

    int GetType() const override { return 0; }
    std::future<core::AddressHistory> UpdateHistory() override;
    std::future<core::api::Balance> UpdateBalance() override;
    std::future<core::FeeInfo> UpdateNetworkFee() override;
    // The Bech32 P2WPKH address of the account key ("tb1q…" on the test network).
    std::string GetAddress() const override;
    // "/84'/1'/0'/0/0" on the test network, "/84'/0'/0'/0/0" otherwise.
    std::string GetDerivationPath() const override;
    // The account key's HASH160 as 40 lower-case hex digits.
    std::string GetHtlcCompatibleAddress() const override;
    std::string GetHtlcContractCode(const core::api::HtlcConstructionData& data) const override;

    // SHA-256 of the account's P2PKH or P2WPKH output script (digest order), with the
    // script's length in front when `prefix`.
    std::vector<std::uint8_t> GetScriptHash(bool prefix) const;
    std::vector<std::uint8_t> GetWitnessScriptHash(bool prefix) const;
    // The same for the key hash inside a version-0 witness key-hash address; empty for any
    // other address.
    static std::vector<std::uint8_t> GetScriptHashFromP2wpkhAddress(const std::string& address, bool prefix);
    static std::vector<std::uint8_t> GetWitnessScriptHashFromP2wpkhAddress(const std::string& address, bool prefix);
    bool BitcoinObserverIsConnected() const;

    // The account's unspent outputs, smallest value first; with a script hash (Electrum's
    // hex form), those of that script.
    std::future<std::vector<BtcUtxoWithType>> GetUtxo();
    std::future<std::vector<BtcUtxoWithType>> GetUtxo(const std::string& scriptHash);
    // Broadcasts the transaction; the future holds the hash the server answers.
    std::future<std::string> SendTransaction(const bitcoin::Transaction& transaction);
    // The address's status text ("null" for an address without history).
    std::future<std::string> SubscribeAddressUpdates();
    // The tip's header as a quoted hex text.
    std::future<std::string> SubscribeNewBlockHeaders();

    // A signed send. Throws std::runtime_error at once for an empty address or one of no
    // form this account pays; every later failure arrives as a result with `error` set.
    std::future<SendBuildResult> BuildTransactionForSend(const SendBuildParams& params);
    std::future<SendBuildResult> BuildTransactionForSendImpl(const SendBuildParams& params, const DestinationWriter& writer);
    // A signed transaction paying `amount` (bitcoin) to the P2WSH address of an HTLC, with
    // fresh fee and unspent outputs; failures arrive as the future's exception.
    std::future<TransactionData> BuildTransactionForFund(const std::string& amount, const std::string& address);

    // An input spending the output, without script or witness; false when its hash or index
    // cannot name an outpoint.
    static bool UtxoToInput(const BtcUtxoWithType& utxo, bitcoin::Input& input);
    // One input per output, in order; false at the first that cannot be made.
    static bool FillTransactionInputs(const std::vector<BtcUtxoWithType>& utxos, bitcoin::Transaction& transaction);
    // Signs every input with the key (SIGHASH_ALL): `utxos` holds the spent outputs in input
    // order. Version-0 witness key-hash and the 1-of-1 witness script of the key are signed;
    // any other type, a key that is no key, or a failed signature gives false. Throws
    // std::out_of_range when `utxos` is shorter than the inputs.
    bool SignTransaction(const std::vector<BtcUtxoWithType>& utxos, const std::vector<std::uint8_t>& publicKey,
        const std::array<std::uint8_t, 32>& privateKey, bitcoin::Transaction& transaction) const;

private:
    struct SendInputs {
        std::uint64_t amount = 0;
        // What a send of everything may spend; unused otherwise.
        std::uint64_t available = 0;
        // Satoshi per 1000 virtual bytes.
        std::uint64_t feeRate = 0;
        std::vector<BtcUtxoWithType> utxos;
        bool sendAll = false;
    };

    // The task bodies. A task that needs another operation's result runs its body inline on
    // its own worker instead of queueing it and waiting, so tasks never wait on the pool.
    core::api::Balance BalanceTask() const;
    core::FeeInfo NetworkFeeTask() const;
    std::vector<BtcUtxoWithType> UtxoTask(const std::string& scriptHash) const;
    std::string BroadcastTask(const bitcoin::Transaction& transaction) const;
    std::string SubscribeAddressTask();
    std::string SubscribeHeadersTask() const;
    core::AddressHistory HistoryTask() const;
    SendBuildResult SendTask(const SendBuildParams& params, const DestinationWriter& writer) const;
    TransactionData FundTask(const std::string& amount, const std::string& address) const;

    // The fee loop: selects, builds, signs and measures until the fee assumed covers the fee
    // of what was built. Throws std::runtime_error with the failure's text.
    TransactionData BuildSigned(SendInputs inputs, const SendBuildParams& params, const DestinationWriter& writer) const;
    void WriteDestination(const SendBuildParams& params, std::uint64_t amount, bitcoin::Transaction& transaction) const;

    // Throws std::runtime_error with `text` unless the observer is connected.
    void RequireConnection(const char* text) const;
    // The account's script as Electrum names it.
    std::string ElectrumScriptHash() const;
    std::string CacheKey(const char* name) const;

    thread_pool& m_pool;
    electrum::ElectrumObserver* const m_observer;
    const bitcoin::Network m_network;
    std::mutex m_addressStatusMutex;
    std::string m_addressStatus;
};

} // namespace kalvren

Q_DECLARE_METATYPE(kalvren::BitcoinAccount::TransactionData)
