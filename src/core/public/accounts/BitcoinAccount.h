#pragma once

#include "accounts/BtcUtxoWithType.h"
#include "accounts/Account.h"
#include "currency/Balance.h"
#include "bitcoin/HeaderRules.h"
#include "bitcoin/Network.h"
#include "bitcoin/Transaction.h"
#include "common/OwnedTasks.h"
#include "common/ThreadPool.h"
#include "currency/FeeInfo.h"
#include "electrum/BtcTransactionHistoryElement.h"
#include "electrum/BtcUtxoElement.h"
#include "electrum/ProvenTransaction.h"
#include "electrum/TransactionVerbose.h"
#include "electrum/VerifiedHeaders.h"

#include <QMetaType>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>


namespace kalvren::spv {
class HeaderChain;
} // namespace kalvren::spv

namespace kalvren::electrum {
class ElectrumObserver;
} // namespace kalvren::electrum

namespace kalvren {

class BitcoinHistoryPass;
class BitcoinHtlcBuilder;
class BitcoinServerView;

// The wallet's Bitcoin account. It holds no keys and no connection: its key comes from the
// key generator at a fixed path, and every request goes through the Electrum observer. Each
// network operation runs as a task on the wallet's worker pool and returns a future at once;
// a task announces its result by its signal, then stores it in the global value cache
// ("Account::<cache scope>::Balance", "::NetworkFee", "::UTXO"), then fulfils the future. A failed
// task does none of these: its exception goes into the future.
//
// Whenever the observer reports Connected the account subscribes to its address and
// refreshes balance, fee and unspent outputs, dropping the four futures.
//
// The account's own broadcasts count at once, before the server's view shows them: their spent
// outputs are never selected again, and what they take and pay is unconfirmed balance.
//
// A balance is taken from a view in which the server's history, balance and unspent list agree.
// The unspent list, each output once, holds what the wallet has: the unconfirmed part is what it
// holds beyond the confirmed balance, so a server that adds mempool figures from before a block to
// the confirmed total that counts them already is read right. The account's own broadcasts are
// then applied once, output by output against that list: a broadcast that any answer names, or
// whose spent outputs the list no longer holds, takes nothing more. When the answers cannot be
// brought to agree (the history changes at each of a few reads, a confirmed balance below zero or
// above what the list holds with nothing unconfirmed), the account shows the last balance they
// agreed on with its own sends since applied once, never one read before them; it announces and
// stores that balance only when it differs from the one shown. A total below zero is never shown.
// Answers that agree are still an old view's, and are treated the same way, when they list a coin
// that a send of the account spent (unless the node no longer knows the send), when their tip is
// below one the server showed before their read began while the node still holds a coin of the
// last view taken in a block above it, or when they lack a coin of the view taken before their
// read began whose transaction the node still holds and which no transaction they list spends;
// such a list is not offered for selection either, the last one taken with the sends since is. A
// listed coin of a transaction the node no longer holds is never offered. The account
// logs the first of a run of lagging answers once and reads the balance again a few seconds later
// on its own. A read overtaken by a later one (what it lacks was shown only after it began) gives
// way to the later view the same way, but tells nothing of the server: no log, no read again. An output or a transaction the server lists twice is taken once.
//
// The server's word on confirmations is never taken: the account keeps its own chain of verified
// block headers (spv::HeaderChain) and counts a transaction as confirmed only as far as the
// server's Merkle proof places it in one of them. The confirmed part of a balance holds only
// coins so proven; the rest of what the server counts confirmed is shown unconfirmed. A server
// whose headers break the rules or cannot be read is left as failing
// (ElectrumObserver::DropFailingServer).
//
// The account is the face of three parts that do its jobs: what it believes of its server and
// its own broadcasts (BitcoinServerView), its HTLC's script and spends (BitcoinHtlcBuilder) and
// its history passes (BitcoinHistoryPass).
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

    // The kind of HTLC spend: after the lock time by the refund key, or with the secret by the
    // redeem key.
    enum class HtlcType { Refund = 1, Redeem = 2 };

    // Appends the destination output paying `amount` satoshi to the request's address.
    using DestinationWriter = std::function<void(const SendBuildParams&, std::uint64_t, bitcoin::Transaction&)>;

    // Where the account keeps its verified block headers, and the rules of the network they follow.
    struct HeaderStore {
        bitcoin::HeaderRules rules;
        // A file of its own (spv::HeaderFile); the wallet's is the chain table's for the network, in
        // its data folder.
        QString path;
    };

    // Destination addresses are read in the forms the chain table gives the unit's chain on the
    // test or the main network, as `testnet` says. With an observer and `headers` the account
    // makes its header chain; without either it proves nothing (for accounts that look nothing up
    // on a chain): ProvenLookUp throws std::logic_error and no coin counts as confirmed.
    BitcoinAccount(const core::api::CurrencyUnit& unit, bool testnet, electrum::ElectrumObserver* observer,
        thread_pool& pool, std::optional<HeaderStore> headers = std::nullopt, QObject* parent = nullptr);
    // For a chain with address forms of its own (a regtest node): `testnet` still chooses the
    // key path, `network` the destination addresses.
    BitcoinAccount(const core::api::CurrencyUnit& unit, bool testnet, const bitcoin::Network& network,
        electrum::ElectrumObserver* observer, thread_pool& pool, std::optional<HeaderStore> headers = std::nullopt,
        QObject* parent = nullptr);
    // Stops the header chain, then waits until none of the account's tasks runs; those still
    // queued throw common::OwnedTasks::Closed instead of running. Other work on the pool is not
    // waited for: it may wait for answers that only this thread delivers.
    ~BitcoinAccount() override;

    // Gives up the header chain's sync under way on the pool and starts none from now on, lookups
    // still catching it up themselves: for an owner about to wait for the pool on the observer's
    // thread, where the sync's answers would arrive. Any thread.
    void StopHeaderChain();

    // The types the account's signals, cache entries and results carry, for queued
    // connections and QVariant. Call once on the main thread before connecting.
    static void RegisterMetaTypes();

    core::chains::AccountKind GetKind() const override { return core::chains::AccountKind::Bitcoin; }
    // The network whose addresses the account pays and shows as its own.
    const bitcoin::Network& GetNetwork() const { return m_network; }
    // The entries this pass made, which it also stores in the database and announces by
    // HistoryUpdated when there are any. A transaction stored as mined with a time costs no
    // further request; a coinbase input is passed over. A transaction no block can take any more
    // (replaced by one paying more, or its rival spend mined) leaves the stored history and the
    // result, announced by HistoryDropped. Requires the database to be set up.
    std::future<core::AddressHistory> UpdateHistory() override;
    std::future<core::api::Balance> UpdateBalance() override;
    std::future<core::FeeInfo> UpdateNetworkFee() override;
    // The Bech32 P2WPKH address of the account key ("tb1q…" on the test network).
    std::string GetAddress() const override;
    // The chain table's key path of the unit's chain on the account's network: for Bitcoin
    // "/84'/1'/0'/0/0" on the test network, "/84'/0'/0'/0/0" otherwise.
    std::string GetDerivationPath() const override;
    // The account key's HASH160 as 40 lower-case hex digits.
    std::string GetHtlcCompatibleAddress() const override;
    // The HTLC script as 194 lower-case hex digits. The texts come from the other party, so
    // each must be exactly of its form (64, 40, 8 and 40 lower-case hex digits) or
    // std::invalid_argument is thrown: any other text would make a script that locks the coins
    // for good. The lock time (least significant byte first) must lie between 500000000 and
    // 2^31 - 1: a block height or a negative script number could never be refunded.
    std::string GetHtlcContractCode(const core::api::HtlcConstructionData& data) const override;

    // SHA-256 of the account's P2PKH or P2WPKH output script (digest order), with the
    // script's length in front when `prefix`.
    std::vector<std::uint8_t> GetScriptHash(bool prefix) const;
    std::vector<std::uint8_t> GetWitnessScriptHash(bool prefix) const;
    // The account's own output script: P2WPKH of its key.
    bitcoin::Script OwnScript() const;
    // The same for the key hash inside a version-0 witness key-hash address; empty for any
    // other address.
    static std::vector<std::uint8_t> GetScriptHashFromP2wpkhAddress(const std::string& address, bool prefix);
    static std::vector<std::uint8_t> GetWitnessScriptHashFromP2wpkhAddress(const std::string& address, bool prefix);
    bool BitcoinObserverIsConnected() const;
    // The observer the account was made with; its requests wait on a worker thread only.
    electrum::ElectrumObserver* GetElectrumObserver() const { return m_observer; }
    // The chain's other configured Electrum servers, in configured order: witnesses that a caller
    // may ask as well as the account's own server, for what one server alone could hide. The
    // account's own work never asks them. Set by the wallet before it starts the observers, and
    // again when the configuration names others, main thread; each must outlive the account, a
    // witness set aside included, since a caller may still hold it.
    void SetWitnesses(std::vector<electrum::ElectrumObserver*> witnesses);
    // The witnesses connected at the call, in configured order; empty when none is. Any thread;
    // like the account's own server, a witness may drop at any time after, failing a request.
    std::vector<electrum::ElectrumObserver*> Witnesses() const;

    // The headers from which the account judges its server's proofs from now on, in place of its
    // own header chain; not null. Any thread.
    void SetVerifiedHeaders(std::shared_ptr<electrum::VerifiedHeaders> headers);
    // The one lookup of a transaction whose confirmations decide anything: electrum::LookUpProven
    // over the account's observer and verified headers. The first refuted answer is logged, once
    // for the account. Throws std::logic_error for an account without headers, std::runtime_error unless
    // the observer is connected, and
    // kalvren::core::Error as LookUpProven does. Blocks: a worker thread's call.
    std::optional<electrum::ProvenTransaction> ProvenLookUp(const std::string& txid) const;
    // The transaction `txid` as the server's raw bytes hold it, mined or not (electrum::LookUpBytes);
    // nothing when the server's node does not know it. Bytes that are not it are logged as a lie,
    // once for the account as ProvenLookUp's. Throws std::runtime_error unless the observer is
    // connected, and kalvren::core::Error as LookUpBytes does. Blocks: a worker thread's call.
    std::optional<bitcoin::Transaction> BytesLookUp(const std::string& txid) const;
    // Logs the first of the server's answers that a check refuted (`what` it answered), once for
    // the account. Any thread.
    void ReportLie(const std::string& what) const;

    // The account's unspent outputs, smallest value first; with a script hash (Electrum's
    // hex form), those of that script.
    std::future<std::vector<BtcUtxoWithType>> GetUtxo();
    std::future<std::vector<BtcUtxoWithType>> GetUtxo(const std::string& scriptHash);
    // Broadcasts the transaction; the future holds the hash the server answers. A refusal is
    // thrown as kalvren::core::Error with the server's code and reason, without the copy of the
    // transaction servers append to it (a redeem's witness holds the swap's secret).
    std::future<std::string> SendTransaction(const bitcoin::Transaction& transaction);
    // Broadcasts a signed transaction kept as raw hex (one sent before, again); the future holds
    // the hash the server answers. Its outputs are not tracked as the account's own broadcasts.
    std::future<std::string> SendRawTransaction(const std::string& rawHex);
    // The address's status text ("null" for an address without history).
    std::future<std::string> SubscribeAddressUpdates();
    // The tip's header as a quoted hex text.
    std::future<std::string> SubscribeNewBlockHeaders();

    // A signed send. Throws std::runtime_error at once for an empty address or one of no
    // form this account pays; every later failure arrives as a result with `error` set, among
    // them a fee rate above the ceiling and a fee above half of the amount sent (a send of
    // everything included).
    std::future<SendBuildResult> BuildTransactionForSend(const SendBuildParams& params);
    std::future<SendBuildResult> BuildTransactionForSendImpl(const SendBuildParams& params, const DestinationWriter& writer);
    // A signed transaction paying `amount` (bitcoin) to the P2WSH address of an HTLC, with
    // fresh fee and unspent outputs; failures arrive as the future's exception.
    std::future<TransactionData> BuildTransactionForFund(const std::string& amount, const std::string& address);

    // The HTLC's version-0 P2WSH address on the account's network (62 characters on the test
    // and main networks). Malformed data fails the future with std::invalid_argument.
    std::future<std::string> GetHtlcLocationAddress(const core::api::HtlcConstructionData& data);
    // A signed spend of the HTLC output `vout` of the funding transaction `txHash` (display
    // order) holding `amount` bitcoin, paying what the fee leaves to the account's own
    // address. `script` is the HTLC script's hex text ("0x" allowed), `secret` 64 hex digits;
    // a refund carries `lockTime` and counts only once the chain's median time has passed it.
    // The spend signals that it may be replaced: its owner raises its fee while it waits for a
    // block. It pays `fee` satoshi when given (a re-pricing of the spend, whatever the estimate
    // and the rate ceiling say), else the network's estimate. `total` is the HTLC's value and
    // `amount` + `fee` = `total`. The future fails with core::NotConnected unless the observer
    // is connected, with the failed request's kalvren::core::Error, with std::runtime_error for
    // data of no spend, and with SpendPostponed for an estimated rate above the ceiling or a fee
    // above half of the HTLC's value: the spend is to be tried again, never given up.
    std::future<TransactionData> BuildTransactionForRedeem(const std::string& txHash, int vout, const std::string& script,
        const std::string& amount, std::uint32_t lockTime, const std::string& secret,
        std::optional<std::uint64_t> fee = std::nullopt);
    std::future<TransactionData> BuildTransactionForRefund(const std::string& txHash, int vout, const std::string& script,
        const std::string& amount, std::uint32_t lockTime, std::optional<std::uint64_t> fee = std::nullopt);

    // UpdateNetworkFee, BuildTransactionForRedeem or BuildTransactionForRefund (by `type`) and
    // SendTransaction, done on the calling thread rather than queued behind the account's other
    // tasks on the pool: for a claim that races the next block. Each returns what the future would
    // hold and throws what it would fail with. Blocks on the network: a worker thread's call.
    core::FeeInfo NetworkFeeBlocking() const;
    TransactionData BuildHtlcSpendBlocking(HtlcType type, const std::string& txHash, int vout, const std::string& script,
        const std::string& amount, std::uint32_t lockTime, const std::string& secret, std::optional<std::uint64_t> fee) const;
    std::string SendTransactionBlocking(const bitcoin::Transaction& transaction) const;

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
    std::string BroadcastRawTask(const std::string& rawHex) const;
    std::string SubscribeAddressTask();
    std::string SubscribeHeadersTask() const;
    core::AddressHistory HistoryTask() const;
    SendBuildResult SendTask(const SendBuildParams& params, const DestinationWriter& writer) const;
    TransactionData FundTask(const std::string& amount, const std::string& address) const;
    TransactionData HtlcSpendTask(HtlcType type, const std::string& txHash, int vout, const std::string& script,
        const std::string& amount, std::uint32_t lockTime, const std::string& secret, std::optional<std::uint64_t> fee) const;

    // The fee loop: selects, builds, signs and measures until the fee assumed covers the fee
    // of what was built. Throws std::runtime_error with the failure's text.
    TransactionData BuildSigned(SendInputs inputs, const SendBuildParams& params, const DestinationWriter& writer) const;
    void WriteDestination(const SendBuildParams& params, std::uint64_t amount, bitcoin::Transaction& transaction) const;

    // Logs the first of a run of lagging answers and reads the balance again soon, once.
    void AwaitLaggingServer(const char* reason) const;

    // The record's rate in satoshi per 1000 virtual bytes; throws FeeRefused above the ceiling.
    std::uint64_t CheckedFeeRate(const core::FeeInfo& fee) const;
    // Throws core::NotConnected (a std::runtime_error) with `text` unless the observer is connected.
    void RequireConnection(const char* text) const;
    // The account's script as Electrum names it.
    std::string ElectrumScriptHash() const;
    std::string CacheKey(const char* name) const;

    // Queues `task` on the pool as one of the account's own tasks.
    template <typename Task> auto Submit(Task&& task) { return m_pool.submit(m_ownTasks.Guard(std::forward<Task>(task))); }

    thread_pool& m_pool;
    common::OwnedTasks m_ownTasks;
    electrum::ElectrumObserver* const m_observer;
    mutable std::mutex m_witnessesMutex;
    std::vector<electrum::ElectrumObserver*> m_witnesses;
    const bitcoin::Network m_network;
    std::mutex m_addressStatusMutex;
    std::string m_addressStatus;
    const std::unique_ptr<BitcoinServerView> m_serverView;
    const std::unique_ptr<BitcoinHtlcBuilder> m_htlc;
    // Null without an observer.
    const std::unique_ptr<BitcoinHistoryPass> m_history;
    // Whether the last balance read met a lagging server, and whether a sooner read is queued.
    mutable std::atomic<bool> m_serverLagging { false };
    mutable std::atomic<bool> m_soonerBalanceRead { false };
    // Null without an observer or a header store.
    std::shared_ptr<spv::HeaderChain> m_headerChain;
};

} // namespace kalvren

Q_DECLARE_METATYPE(kalvren::BitcoinAccount::TransactionData)
