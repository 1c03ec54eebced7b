/*
 * Keeps one account on a Bitcoin-family chain in step with an Electrum server, and builds, signs
 * and broadcasts its witness transactions. The future-returning calls queue a task body through
 * Submit; the bodies run on pool workers, fail early without a connection, and hand results back
 * through the future, signals and the global cache. Balance and unspent reads share the server
 * view and its record of the account's own broadcasts, so a lagging answer can be replaced by the
 * last accepted one. Sends and fundings both end in BuildSigned, which settles the fee over
 * repeated attempts and then signs. Redeems and refunds go to the HTLC builder.
 */
#include "accounts/BitcoinAccount.h"

#include "accounts/BitcoinDestinationForm.h"
#include "accounts/BitcoinFeeEstimate.h"
#include "accounts/BitcoinHistoryPass.h"
#include "accounts/BitcoinHtlcBuilder.h"
#include "accounts/BitcoinServerView.h"
#include "accounts/ElectrumReads.h"
#include "accounts/OwnBroadcasts.h"
#include "accounts/SigningKey.h"
#include "accounts/SupersededHistory.h"
#include "bitcoin/Codecs.h"
#include "bitcoin/Destination.h"
#include "bitcoin/Dust.h"
#include "bitcoin/Endorsement.h"
#include "cache/GlobalCache.h"
#include "common/Log.h"
#include "crypto/Hashes.h"
#include "crypto/Hex.h"
#include "currency/ChainTable.h"
#include "electrum/ElectrumObserver.h"
#include "electrum/RequestBalanceMessage.h"
#include "electrum/RequestEstimateFeeMessage.h"
#include "electrum/RequestTransactionVerboseMessage.h"
#include "electrum/ScriptHash.h"
#include "electrum/SendTransactionMessage.h"
#include "electrum/SubscribeBlockHeaders.h"
#include "electrum/SubscribeScriptHashMessage.h"
#include "keys/KeyGenerator.h"
#include "keys/SegwitAddr.h"
#include "network/Error.h"
#include "network/Together.h"
#include "spv/HeaderChain.h"
#include "utils/Utils.h"
#include "common/ThreadPool.h"

#include <QTimer>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace kalvren {
namespace {

using core::api::Balance;
using electrum::transaction_verbose::TransactionVerbose;

// The first request counts too: with 3, a zero answer is asked again at most twice.
constexpr int kMaxZeroBitcoinBalanceRequests = 3;
// How soon the balance is read again after a lagging server's answer: servers bring their
// mempool figures up to date on polls of 15 seconds or less.
constexpr std::chrono::milliseconds kLaggingServerRetry { 3000 };
constexpr std::uint64_t kMaxUint64 = std::numeric_limits<std::uint64_t>::max();
// The confirmation target the fee estimate is asked for, in blocks.
constexpr std::int64_t kFeeTargetBlocks = 3;

// Clamps instead of cutting off high bits: 2^64 gives 2^64 - 1, not 0.
std::uint64_t SaturatedUint64(const uint256_t& value)
{
    return value > kMaxUint64 ? kMaxUint64 : value.convert_to<std::uint64_t>();
}

// One SHA-256 over the serialized script, in plain digest order. ElectrumScriptHash reverses the
// bytes afterwards; the other callers hand them on as they are.
std::vector<std::uint8_t> Digest(const bitcoin::Script& script, bool prefix)
{
    const crypto::Hash256 hash = crypto::Sha256(script.Serialize(prefix));
    return { hash.begin(), hash.end() };
}

// Puts each input's witness in place, with the endorsement `endorse(scriptCode, index, value)`
// gives for it. Only witness outputs are signed: a witness on any other output is refused by
// the network, and the account's own outputs are always witness key-hash ones.
template <typename Endorse>
bool WriteWitnesses(const std::vector<BtcUtxoWithType>& utxos, const std::vector<std::uint8_t>& publicKey,
    bitcoin::Transaction& transaction, const Endorse& endorse)
{
    // 33 bytes is a compressed public key. The key hash and the multisig script below are both
    // made from these bytes, so another encoding would lead to other scripts than the ones the
    // outputs pay to.
    if (publicKey.size() != 33)
        return false;
    const crypto::Hash160 keyHash = crypto::Hash160Of(publicKey);
    auto& inputs = transaction.GetInputs();
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        // Inputs and outputs are matched by position: utxos must be in the order in which the
        // inputs were added. A list shorter than the inputs makes at() throw; a longer one would
        // go unnoticed.
        const BtcUtxoWithType& utxo = utxos.at(index);
        // The value is cast to unsigned for the signature below, where a negative one would turn
        // into a huge amount.
        if (utxo.value < 0)
            return false;
        bitcoin::Script scriptCode;
        // The script code is what a version-0 witness signature commits to in place of the output
        // script. For a key-hash output it is the classic pay-to-key-hash script of the same key;
        // a script-hash output is taken to hide a 1-of-1 multisig of the account's key.
        if (utxo.type == TxoutType::WITNESS_V0_KEYHASH)
            scriptCode = bitcoin::Script::PayKeyHash(keyHash);
        else if (utxo.type == TxoutType::WITNESS_V0_SCRIPTHASH)
            scriptCode = bitcoin::Script::PayMultisig(1, { publicKey });
        else
            return false;
        std::optional<std::vector<std::uint8_t>> endorsement
            = endorse(scriptCode, static_cast<std::uint32_t>(index), static_cast<std::uint64_t>(utxo.value));
        if (!endorsement)
            return false;
        // The stack differs by type. A key-hash spend shows the endorsement and the key; a
        // script-hash spend shows the endorsement and the script, after an empty element that is
        // there because OP_CHECKMULTISIG pops one item more than it uses.
        if (utxo.type == TxoutType::WITNESS_V0_KEYHASH)
            inputs[index].SetWitness(bitcoin::Witness({ std::move(*endorsement), publicKey }));
        else
            inputs[index].SetWitness(bitcoin::Witness({ {}, std::move(*endorsement), scriptCode.GetBytes() }));
    }
    return true;
}

crypto::Hash160 ToHash160(const std::vector<std::uint8_t>& bytes)
{
    // Checked before the copy, which would otherwise write past the 20-byte array or leave part of
    // it unset.
    if (bytes.size() != 20)
        throw std::runtime_error("no key hash");
    crypto::Hash160 hash;
    std::copy(bytes.begin(), bytes.end(), hash.begin());
    return hash;
}

// The key hash inside a version-0 witness key-hash address, whose prefix is its first two
// characters.
std::optional<crypto::Hash160> KeyHashOfP2wpkhAddress(const std::string& address)
{
    // The prefix comes from the address itself, so no account network is consulted here. A
    // version-0 program of 32 bytes, which is a script hash, gives nullopt just as a failed decode
    // does.
    const auto [version, program] = segwit_addr::decode(address.substr(0, 2), address);
    if (version != 0 || program.size() != 20)
        return std::nullopt;
    return ToHash160(program);
}

const core::chains::NetForms& ChainForms(const core::api::CurrencyUnit& unit, bool testnet)
{
    return core::chains::AccountChainOf(unit, core::chains::ChainFamily::Bitcoin).Forms(testnet);
}

} // namespace

BitcoinAccount::BitcoinAccount(const core::api::CurrencyUnit& unit, bool testnet, electrum::ElectrumObserver* observer,
    thread_pool& pool, std::optional<HeaderStore> headers, QObject* parent)
    : BitcoinAccount(unit, testnet, ChainForms(unit, testnet).address_forms, observer, pool, std::move(headers), parent)
{
}

// Without an observer there is no history pass and no header chain. The history pass is built from
// *m_serverView, so the server view has to be declared ahead of it in the class: members are
// initialized in order of declaration, not in the order of this list.
BitcoinAccount::BitcoinAccount(const core::api::CurrencyUnit& unit, bool testnet, const bitcoin::Network& network,
    electrum::ElectrumObserver* observer, thread_pool& pool, std::optional<HeaderStore> headers, QObject* parent)
    : Account(unit, testnet, parent)
    , m_pool(pool)
    , m_observer(observer)
    , m_network(network)
    , m_serverView(std::make_unique<BitcoinServerView>(observer))
    , m_htlc(std::make_unique<BitcoinHtlcBuilder>(ChainForms(unit, testnet).derivation_path, network.bech32Prefix))
    , m_history(observer ? std::make_unique<BitcoinHistoryPass>(*observer, *m_serverView, network) : nullptr)
{
    // The header chain is handed to the server view as shared, which then checks proofs against
    // it. An account given no headers can still receive another chain through SetVerifiedHeaders.
    if (m_observer && headers) {
        m_headerChain = std::make_shared<spv::HeaderChain>(std::move(headers->rules), headers->path, m_observer, m_pool);
        m_serverView->SetVerifiedHeaders(m_headerChain);
        // These two handlers use the observer as their context and capture it by value, not the
        // account. They run on the observer's thread and touch nothing of an account that may be
        // going away.
        connect(m_headerChain.get(), &spv::HeaderChain::ServerRefused, m_observer, [observer](const QString& reason) {
            observer->DropFailingServer(reason);
        });
        connect(m_headerChain.get(), &spv::HeaderChain::Synced, m_observer, [observer] { observer->ServerFoundSound(); });
    }
    if (m_observer) {
        // Runs again on each connection, since a subscription belongs to the connection it was
        // made on. The futures are dropped: balance and fee reach listeners by signal, the unspent
        // outputs by the cache.
        connect(m_observer, &core::api::INetworkService::Connected, this, [this] {
            SubscribeAddressUpdates();
            UpdateBalance();
            UpdateNetworkFee();
            GetUtxo();
        });
    }
}

BitcoinAccount::~BitcoinAccount()
{
    // Both steps belong in the destructor's body, while the members still exist: queued tasks
    // capture this and reach the server view, the history pass and the cached flags. Work started
    // from the account has to end before those are destroyed.
    StopHeaderChain();
    m_ownTasks.Close();
}

void BitcoinAccount::StopHeaderChain()
{
    // The server view holds a share of the chain too, so letting go of m_headerChain would not end
    // it; it has to be told to stop.
    if (m_headerChain)
        m_headerChain->Stop();
}

void BitcoinAccount::RegisterMetaTypes()
{
    // The signals are emitted on pool workers, so they reach listeners on other threads as queued
    // events, for which Qt must know how to copy the argument types. Call this before such
    // connections are used.
    qRegisterMetaType<core::api::Balance>("kalvren::core::api::Balance");
    qRegisterMetaType<core::FeeInfo>("kalvren::core::FeeInfo");
    qRegisterMetaType<core::AddressHistory>("kalvren::core::AddressHistory");
    qRegisterMetaType<UtxoData>("kalvren::UtxoData");
    qRegisterMetaType<TransactionData>("kalvren::BitcoinAccount::TransactionData");
}

// Identity

std::string BitcoinAccount::GetDerivationPath() const
{
    return ChainForms(GetCurrencyUnit(), IsTestnet()).derivation_path;
}

std::string BitcoinAccount::GetAddress() const
{
    return segwit_addr::encode(m_network.bech32Prefix, 0, KeyGenerator::Instance().GetPublicKeyHash(GetDerivationPath()));
}

// Gives the bare 20-byte key hash as 40 hex digits, not the bech32 text of GetAddress.
std::string BitcoinAccount::GetHtlcCompatibleAddress() const
{
    return crypto::EncodeHex(KeyGenerator::Instance().GetPublicKeyHash(GetDerivationPath()));
}

std::string BitcoinAccount::GetHtlcContractCode(const core::api::HtlcConstructionData& data) const
{
    return BitcoinHtlcBuilder::ContractCode(data);
}

// Digest of the older pay-to-key-hash script for the account's key. The script the account is
// really paid on is the witness one, hashed by GetWitnessScriptHash.
std::vector<std::uint8_t> BitcoinAccount::GetScriptHash(bool prefix) const
{
    return Digest(bitcoin::Script::PayKeyHash(ToHash160(KeyGenerator::Instance().GetPublicKeyHash(GetDerivationPath()))),
        prefix);
}

std::vector<std::uint8_t> BitcoinAccount::GetWitnessScriptHash(bool prefix) const
{
    return Digest(OwnScript(), prefix);
}

// An address that is not version-0 key-hash yields an empty vector, so callers must test for that
// before using the result as a digest.
std::vector<std::uint8_t> BitcoinAccount::GetScriptHashFromP2wpkhAddress(const std::string& address, bool prefix)
{
    const auto keyHash = KeyHashOfP2wpkhAddress(address);
    return keyHash ? Digest(bitcoin::Script::PayKeyHash(*keyHash), prefix) : std::vector<std::uint8_t> {};
}

std::vector<std::uint8_t> BitcoinAccount::GetWitnessScriptHashFromP2wpkhAddress(const std::string& address, bool prefix)
{
    const auto keyHash = KeyHashOfP2wpkhAddress(address);
    return keyHash ? Digest(bitcoin::Script::PayWitnessKeyHash(*keyHash), prefix) : std::vector<std::uint8_t> {};
}

bool BitcoinAccount::BitcoinObserverIsConnected() const
{
    return m_serverView->Connected();
}

// Replaces the whole list under the lock. The account keeps plain pointers and Witnesses()
// dereferences them, so entries must be non-null and outlive their stay in the list.
void BitcoinAccount::SetWitnesses(std::vector<electrum::ElectrumObserver*> witnesses)
{
    const std::lock_guard<std::mutex> lock(m_witnessesMutex);
    m_witnesses = std::move(witnesses);
}

// Returns a copy filtered at the time of the call. The lock is gone when the caller uses it, so a
// witness in it may have disconnected since.
std::vector<electrum::ElectrumObserver*> BitcoinAccount::Witnesses() const
{
    std::vector<electrum::ElectrumObserver*> connected;
    const std::lock_guard<std::mutex> lock(m_witnessesMutex);
    std::copy_if(m_witnesses.begin(), m_witnesses.end(), std::back_inserter(connected), [](const auto* witness) {
        return witness->GetConnectionState() == core::api::INetworkService::ConnectionState::Connected;
    });
    return connected;
}

bitcoin::Script BitcoinAccount::OwnScript() const
{
    return bitcoin::Script::PayWitnessKeyHash(ToHash160(KeyGenerator::Instance().GetPublicKeyHash(GetDerivationPath())));
}

void BitcoinAccount::SetVerifiedHeaders(std::shared_ptr<electrum::VerifiedHeaders> headers)
{
    m_serverView->SetVerifiedHeaders(std::move(headers));
}

std::optional<electrum::ProvenTransaction> BitcoinAccount::ProvenLookUp(const std::string& txid) const
{
    return m_serverView->ProvenLookUp(txid);
}

std::optional<bitcoin::Transaction> BitcoinAccount::BytesLookUp(const std::string& txid) const
{
    return m_serverView->BytesLookUp(txid);
}

void BitcoinAccount::ReportLie(const std::string& what) const
{
    m_serverView->ReportLie(what);
}

std::string BitcoinAccount::ElectrumScriptHash() const
{
    // Electrum names a script by the SHA-256 of its output script with the bytes reversed: a
    // digest of 0a 1b ... ff is sent as "ff...1b0a".
    const std::vector<std::uint8_t> digest = GetWitnessScriptHash(false);
    return crypto::EncodeHex(std::vector<std::uint8_t>(digest.rbegin(), digest.rend()));
}

// The gate for fee rates: sends, fundings and HTLC spends take their rate from here, a caller's
// own fee_info included. NetworkFeeTask calls it for the check alone.
std::uint64_t BitcoinAccount::CheckedFeeRate(const core::FeeInfo& fee) const
{
    const std::uint64_t rate = FeeRateOf(fee);
    RequireRateWithin(rate, GetFeeCeilings().BitcoinRatePerKilobyte(), "sat per 1000 vbytes");
    return rate;
}

void BitcoinAccount::RequireConnection(const char* text) const
{
    m_serverView->RequireConnection(text);
}

std::string BitcoinAccount::CacheKey(const char* name) const
{
    // The scope comes from the currency unit, which keeps accounts of different currencies from
    // overwriting one another's cached balance, fee and outputs.
    const std::string scope = core::chains::CacheScopeOf(GetCurrencyUnit());
    return core::cache::GlobalCache::FixKey(core::cache::GlobalCache::MakeKey("Account", scope.c_str(), name));
}

// Operations queued on the pool

std::future<core::api::Balance> BitcoinAccount::UpdateBalance()
{
    return Submit([this] { return BalanceTask(); });
}

std::future<core::FeeInfo> BitcoinAccount::UpdateNetworkFee()
{
    return Submit([this] { return NetworkFeeTask(); });
}

// Runs on the caller's own thread and blocks until the server answers. A caller already on a pool
// worker can use it without waiting for a second worker to become free.
core::FeeInfo BitcoinAccount::NetworkFeeBlocking() const
{
    return NetworkFeeTask();
}

BitcoinAccount::TransactionData BitcoinAccount::BuildHtlcSpendBlocking(HtlcType type, const std::string& txHash, int vout,
    const std::string& script, const std::string& amount, std::uint32_t lockTime, const std::string& secret,
    std::optional<std::uint64_t> fee) const
{
    return HtlcSpendTask(type, txHash, vout, script, amount, lockTime, secret, fee);
}

std::string BitcoinAccount::SendTransactionBlocking(const bitcoin::Transaction& transaction) const
{
    return BroadcastTask(transaction);
}

std::future<std::vector<BtcUtxoWithType>> BitcoinAccount::GetUtxo()
{
    // The script hash is computed inside the task, so the key lookup behind it also happens on the
    // worker.
    return Submit([this] { return UtxoTask(ElectrumScriptHash()); });
}

std::future<std::vector<BtcUtxoWithType>> BitcoinAccount::GetUtxo(const std::string& scriptHash)
{
    return Submit([this, scriptHash] { return UtxoTask(scriptHash); });
}

std::future<std::string> BitcoinAccount::SendTransaction(const bitcoin::Transaction& transaction)
{
    // The transaction is captured by value: the caller's reference may be gone by the time a
    // worker runs the task.
    return Submit([this, transaction] { return BroadcastTask(transaction); });
}

std::future<std::string> BitcoinAccount::SendRawTransaction(const std::string& rawHex)
{
    return Submit([this, rawHex] { return BroadcastRawTask(rawHex); });
}

std::future<std::string> BitcoinAccount::SubscribeAddressUpdates()
{
    return Submit([this] { return SubscribeAddressTask(); });
}

std::future<std::string> BitcoinAccount::SubscribeNewBlockHeaders()
{
    return Submit([this] { return SubscribeHeadersTask(); });
}

std::future<BitcoinAccount::SendBuildResult> BitcoinAccount::BuildTransactionForSend(const SendBuildParams& params)
{
    // Done on the caller's thread before queueing, so an exception from it leaves this call
    // directly, while later failures come back inside the SendBuildResult.
    CheckDestinationForm(params.address, m_network);
    return BuildTransactionForSendImpl(params, [this](const SendBuildParams& request, std::uint64_t amount,
                                                   bitcoin::Transaction& transaction) {
        WriteDestination(request, amount, transaction);
    });
}

// The writer decides what output pays the recipient; amount checks, coin selection, fee and
// signing stay the same for whichever writer is passed. It is copied into the task, so what it
// captures by reference or pointer must live until the task ends.
std::future<BitcoinAccount::SendBuildResult> BitcoinAccount::BuildTransactionForSendImpl(
    const SendBuildParams& params, const DestinationWriter& writer)
{
    return Submit([this, params, writer] { return SendTask(params, writer); });
}

std::future<BitcoinAccount::TransactionData> BitcoinAccount::BuildTransactionForFund(
    const std::string& amount, const std::string& address)
{
    return Submit([this, amount, address] { return FundTask(amount, address); });
}

std::future<core::AddressHistory> BitcoinAccount::UpdateHistory()
{
    return Submit([this] { return HistoryTask(); });
}

std::future<std::string> BitcoinAccount::GetHtlcLocationAddress(const core::api::HtlcConstructionData& data)
{
    std::string script;
    try {
        // The contract code is made on the calling thread, but a failure is put into the future,
        // so the caller has one place to catch errors from this step and from the queued one.
        script = GetHtlcContractCode(data);
    } catch (...) {
        std::promise<std::string> failed;
        failed.set_exception(std::current_exception());
        return failed.get_future();
    }
    return Submit([this, script] { return m_htlc->LocationAddress(script); });
}

std::future<BitcoinAccount::TransactionData> BitcoinAccount::BuildTransactionForRedeem(const std::string& txHash,
    int vout, const std::string& script, const std::string& amount, std::uint32_t lockTime, const std::string& secret,
    std::optional<std::uint64_t> fee)
{
    // A copy of its own (a plain capture would be const), wiped once the build ends.
    return Submit([this, txHash, vout, script, amount, lockTime, secret = secret, fee]() mutable {
        const utils::WipedOnExit<std::string> wiper { secret };
        return HtlcSpendTask(HtlcType::Redeem, txHash, vout, script, amount, lockTime, secret, fee);
    });
}

std::future<BitcoinAccount::TransactionData> BitcoinAccount::BuildTransactionForRefund(const std::string& txHash,
    int vout, const std::string& script, const std::string& amount, std::uint32_t lockTime,
    std::optional<std::uint64_t> fee)
{
    return Submit([this, txHash, vout, script, amount, lockTime, fee] {
        return HtlcSpendTask(HtlcType::Refund, txHash, vout, script, amount, lockTime, std::string(), fee);
    });
}

// Task bodies

core::api::Balance BitcoinAccount::BalanceTask() const
{
    // The read goes in stages: a short view of tip, balance and unspent list; a fuller one with
    // history if the short one leaves doubt; a staleness check; then either the new balance is
    // taken or an earlier one is kept.
    RequireConnection("bitcoin observer is not connected");
    const std::string key = CacheKey("Balance");
    const QVariant cached = core::cache::GlobalCache::GetValueImpl(key);
    // A missing entry or one of another type counts as no previous balance, instead of being
    // converted into a false zero.
    const std::optional<Balance> previous
        = cached.userType() == qMetaTypeId<Balance>() ? std::optional(cached.value<Balance>()) : std::nullopt;
    // A server still indexing may answer zero for a funded address: while a balance is known,
    // a zero answer is asked again.
    const bool knownNonZero = previous && !(*previous == Balance {});
    const std::string scriptHash = ElectrumScriptHash();
    const auto readBalance = [&] {
        const auto request = [&] {
            return m_observer->SendRequest<electrum::btc_balance::BtcBalance, RequestBalanceMessage>(scriptHash);
        };
        auto answer = request();
        // Repeats follow at once, without a pause. With 5000 known and answers 0, 0, 0 the third
        // zero is returned and left to the checks below; with 0, 5000 the loop ends at the second
        // request.
        for (int requests = 1; knownNonZero && requests < kMaxZeroBitcoinBalanceRequests && answer.confirmed == 0
             && answer.unconfirmed == 0;
             ++requests)
            answer = request();
        return answer;
    };
    BitcoinServerView& server = *m_serverView;
    OwnBroadcasts& broadcasts = server.Broadcasts();
    const auto readUnspent = [&] { return server.UnspentOf(scriptHash); };
    // A transaction whose lookup failed counts as in no block.
    const auto inBlock = [&](const std::string& txid) { return server.ProvenInBlock(txid).value_or(false); };
    // Taken before the requests go out, because the answers are later judged against this moment:
    // anything that happens during the read must count as newer than the view.
    const BitcoinServerView::ReadStart start = server.StartRead();
    // With nothing tracked and nothing unconfirmed, a balance its unspent list holds needs no
    // history beside it, unless the list lacks or relists a coin of the account.
    BalanceView view;
    std::int64_t tip = 0;
    // The three requests run together, and their results land in tie by position, so the order of
    // the callables must match the order of the targets.
    std::tie(tip, view.balance, view.unspent)
        = core::Together([&server] { return server.TipHeight(); }, readBalance, readUnspent);
    // Set by hand: the short view has no history to hold the two answers against, so ReadBalance
    // judges them from the balance and the list alone.
    view.consistent = true;
    BalanceReading reading = ReadBalance(view, inBlock);
    // One doubt is enough for the longer read. An unconfirmed part of -2000, for instance, needs
    // the history to be explained. The tip and the read start are not renewed, so they stay those
    // of the first read.
    if (reading.lag || reading.keepPrevious || view.balance.unconfirmed != 0 || !broadcasts.Empty()
        || !broadcasts.RelistedBy(view.unspent, {}).empty() || !broadcasts.MissingFromKept(view.unspent).empty()) {
        view = ReadBalanceView([&] { return server.HistoryOf(scriptHash); }, readBalance, readUnspent);
        reading = ReadBalance(view, inBlock);
    }
    // What the server counts confirmed without a proof is unconfirmed here (OwnBroadcasts::Take).
    std::set<OwnBroadcasts::Placement> proven = server.ProvenPlacements(view.unspent);
    BitcoinServerView::Staleness stale;
    // A view that ReadBalance already turned down is not checked further, and stale keeps its
    // default values in that case.
    if (!reading.keepPrevious) {
        // Answers that agree with each other may still be an old view's: the last one taken stays.
        stale = server.StaleReason(view.unspent, &view.history, tip, scriptHash, start);
        if (stale.lag)
            reading.lag = stale.lag;
        // Both cases keep the earlier balance, but they differ below: a lag schedules another
        // read, while an overtaken view does not.
        reading.keepPrevious = stale.lag || stale.overtaken;
    }
    // Moves the unspent list out of the view, so its placements had to be collected above and
    // view.unspent must not be read after this line. After a short read the history is empty and
    // no txids are named from it.
    OwnBroadcasts::ServerView answered { reading.balance, std::move(view.unspent), TxidsOf(view.history), start.readFrom, std::move(proven) };
    // What the server names it counts already; it still counts for a balance kept from before.
    broadcasts.Release(broadcasts.NamedBy(answered), OwnBroadcasts::Clock::now());
    // An overtaken view tells nothing of the server.
    if (reading.lag)
        AwaitLaggingServer(reading.lag);
    else if (!stale.overtaken)
        m_serverLagging = false;

    Balance balance;
    if (!reading.keepPrevious) {
        // Take both records this view as the last one taken and returns the balance to show. It
        // consumes answered, which the other branches leave untouched.
        balance = broadcasts.Take(std::move(answered));
    } else if (const auto kept = broadcasts.LastTaken()) {
        // The last balance the answers agreed on, with the account's own sends since.
        balance = *kept;
        // Same balance as the cached one: no signal and no cache write are needed. The plain
        // return of the previous balance further down skips them for the same reason.
        if (previous && *previous == balance)
            return balance;
    } else if (previous) {
        return *previous;
    } else {
        // Nothing shown yet: the confirmed balance alone, as far as proofs show it.
        balance = OwnBroadcasts::ProvenPart(answered);
    }
    emit BalanceUpdated(balance);
    core::cache::GlobalCache::SetValueImpl(QVariant::fromValue(balance), key);
    return balance;
}

void BitcoinAccount::AwaitLaggingServer(const char* reason) const
{
    // exchange returns the old flag, so the warning is logged once per spell of lagging, however
    // many reads notice it. BalanceTask clears the flag when a view shows no lag.
    if (!m_serverLagging.exchange(true)) {
        KLOG(log::Accounts, log::warning) << "The Electrum server lags behind the chain (" << reason
                                          << "); the balance is read again shortly";
    }
    // At most one early read is pending. If lag is seen at 0 s and again at 1 s, the second call
    // returns here and the read planned by the first comes after about 3 s.
    if (m_soonerBalanceRead.exchange(true))
        return;
    // The timer needs the account's own thread; the task runs on a worker.
    auto* self = const_cast<BitcoinAccount*>(this);
    QMetaObject::invokeMethod(
        self,
        [self] {
            // self is the timer's context, so the callback is dropped if the account is destroyed
            // while it waits.
            QTimer::singleShot(kLaggingServerRetry, self, [self] {
                // Cleared before the new read is queued. In the other order, a fast worker could
                // find the server still lagging while the flag is set, return early, and leave no
                // further read planned.
                self->m_soonerBalanceRead = false;
                self->UpdateBalance();
            });
        },
        Qt::QueuedConnection);
}

core::AddressHistory BitcoinAccount::HistoryTask() const
{
    // The history pass exists only when the account has an observer, so the connection is required
    // before m_history is dereferenced.
    RequireConnection("History update failed: BTC");
    core::AddressHistory history = m_history->Run(ElectrumScriptHash(), GetAddress(), GetCurrencyUnit());
    const QStringList dropped = DropSupersededHistory(history);
    // Drops are announced ahead of the new history, so a listener that handles signals in order
    // removes the superseded entries first. An empty history is returned but not announced.
    if (!dropped.isEmpty())
        emit HistoryDropped(dropped);
    if (!history.empty())
        emit HistoryUpdated(history);
    return history;
}

BitcoinAccount::TransactionData BitcoinAccount::HtlcSpendTask(HtlcType type, const std::string& txHash, int vout,
    const std::string& script, const std::string& amount, std::uint32_t lockTime, const std::string& secret,
    std::optional<std::uint64_t> fee) const
{
    RequireConnection("Bitcoin observer is not connected");
    // The rate is passed as a callable, so an estimate is requested from the server only if Spend
    // calls for one.
    return m_htlc->Spend(
        type, txHash, vout, script, amount, lockTime, secret, fee, [this] { return CheckedFeeRate(NetworkFeeTask()); });
}

core::FeeInfo BitcoinAccount::NetworkFeeTask() const
{
    RequireConnection("Fee price update failed for BTC: bitcoin observer not connected");
    const std::string estimate = m_observer->SendRequest<std::string, RequestEstimateFeeMessage>(kFeeTargetBlocks);
    const core::FeeInfo fee = FeeInfoFromEstimate(estimate, GetCurrencyUnit());
    // Its result is ignored; what matters is that it comes before the signal and the cache, so a
    // rate it throws on reaches neither.
    CheckedFeeRate(fee);
    emit NetworkFeeUpdated(fee);
    core::cache::GlobalCache::SetValueImpl(QVariant::fromValue(fee), CacheKey("NetworkFee"));
    return fee;
}

std::vector<BtcUtxoWithType> BitcoinAccount::UtxoTask(const std::string& scriptHash) const
{
    RequireConnection("Bitcoin observer is not connected");
    // Only the account's own list is compared with its broadcasts and checked for staleness. A
    // list for another script is passed on as the server gave it, apart from repeats, unknown
    // holders and order.
    const bool own = scriptHash == ElectrumScriptHash();
    // Asked first: a broadcast the server lists by now is in the list it answers next.
    BitcoinServerView& server = *m_serverView;
    OwnBroadcasts& broadcasts = server.Broadcasts();
    if (own)
        server.ReleaseListedBroadcasts(scriptHash);
    const BitcoinServerView::ReadStart start = server.StartRead();
    // Kept beside the list because the two belong together: when an older list is put in place
    // below, its own read time must replace this one.
    OwnBroadcasts::Mark readFrom = start.readFrom;
    // Another script's list needs no tip, so 0 stands in and is not looked at later.
    auto [tip, listed] = core::Together([&server, own] { return own ? server.TipHeight() : 0; },
        [&server, &scriptHash] { return server.UnspentOf(scriptHash); });
    // An output listed twice could be selected twice, and a transaction that spends the same
    // output in two inputs is invalid.
    auto unspent = WithoutRepeatedOutputs(std::move(listed));
    if (own) {
        const auto stale = server.StaleReason(unspent, nullptr, tip, scriptHash, start);
        if (stale.lag)
            AwaitLaggingServer(stale.lag);
        if (stale.lag || stale.overtaken) {
            // The coins of the last view taken, with the account's sends since.
            if (const auto kept = broadcasts.Kept()) {
                unspent = kept->unspent;
                readFrom = kept->readFrom;
            }
        }
    }
    // The script type is only in the transaction that holds the output. One the node no longer
    // holds (its block dropped) cannot be spent, though a list may name it a while.
    const auto holders = core::EachTogether(unspent, [this](const electrum::btc_utxo::BtcUtxoElement& element) {
        // Only an unknown transaction is turned into an empty result, which the loop below skips.
        // Other errors, such as a lost connection, fail the whole task: passing over them would
        // make the account look poorer than it is.
        try {
            return std::optional(
                m_observer->SendRequest<TransactionVerbose, RequestTransactionVerboseMessage>(element.tx_hash));
        } catch (const core::Error& error) {
            if (error.kind == core::Error::Kind::UnknownTransaction)
                return std::optional<TransactionVerbose>();
            throw;
        }
    });
    std::vector<BtcUtxoWithType> utxos;
    for (std::size_t index = 0; index < unspent.size(); ++index) {
        if (!holders[index])
            continue;
        const auto& element = unspent[index];
        // holders has one entry per element of unspent, in the same order. at() throws when the
        // server names a position the transaction does not have; a negative one becomes a huge
        // index and throws as well.
        const auto& output = holders[index]->vout.at(static_cast<std::size_t>(element.tx_pos));
        utxos.push_back({ element.tx_pos, element.value, element.tx_hash, element.height, from_string(output.scriptPubKey.type) });
    }
    if (own) {
        // Must come before the next line, which moves the list away. Unspent then returns it
        // adjusted for the account's own sends.
        broadcasts.NoteListed(utxos);
        utxos = broadcasts.Unspent(std::move(utxos), readFrom);
    } else {
        // Smallest value first; equal values keep the order in which the server listed them.
        std::stable_sort(utxos.begin(), utxos.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
    }
    if (utxos.empty())
        return {};
    core::cache::GlobalCache::SetValueImpl(QVariant::fromValue(UtxoData(utxos)), CacheKey("UTXO"));
    return utxos;
}

std::string BitcoinAccount::BroadcastTask(const bitcoin::Transaction& transaction) const
{
    KLOG(log::Accounts, log::verbose) << "Send transaction, txid " << bitcoin::EncodeHash(transaction.Hash());
    const std::string hash = BroadcastRawTask(crypto::EncodeHex(transaction.Serialize()));
    // Reached only when the server accepted the transaction, since a refusal throws above.
    // SendRawTransaction goes straight to BroadcastRawTask, so what it sends is not recorded here.
    m_serverView->Broadcasts().Add(transaction, OwnScript(), OwnBroadcasts::Clock::now());
    return hash;
}

std::string BitcoinAccount::BroadcastRawTask(const std::string& rawHex) const
{
    RequireConnection("BTC transaction send failed: bitcoin observer is not connected");
    // The raw bytes are never logged: a redeem's witness holds the swap secret, which must
    // not reach a log file before (or without) the chain.
    KLOG(log::Accounts, log::verbose) << "Send raw transaction: " << rawHex.size() / 2 << " bytes";
    std::string hash;
    try {
        hash = m_observer->SendRequest<std::string, SendTransactionMessage>(rawHex);
    } catch (core::Error& refusal) {
        // Servers quote the refused transaction after the reason ("...\n[<hex>]"); the caller
        // gets the reason alone, since its logs must not hold a redeem's secret.
        const std::size_t quote = refusal.message.rfind("\n[");
        if (quote != std::string::npos)
            refusal.message.erase(quote);
        throw;
    }
    KLOG(log::Accounts, log::info) << "Transaction broadcasted, txhash: " << hash;
    emit TransactionBroadcasted(QString::fromStdString(hash));
    return hash;
}

std::string BitcoinAccount::SubscribeAddressTask()
{
    RequireConnection("Bitcoin observer is not connected");
    const std::string status = m_observer->SendRequest<std::string, SubscribeScriptHashMessage>(ElectrumScriptHash());
    // Two connection reports in a row run two of these tasks at once.
    std::lock_guard<std::mutex> lock(m_addressStatusMutex);
    if (status != m_addressStatus) {
        KLOG(log::Accounts, log::info) << "Subscribed to updates of BTC address: " << GetAddress();
        m_addressStatus = status;
    }
    return status;
}

std::string BitcoinAccount::SubscribeHeadersTask() const
{
    RequireConnection("Bitcoin observer is not connected");
    const std::string header = m_observer->SendRequest<std::string, SubscribeBlockHeaders>();
    KLOG(log::Accounts, log::info) << "Subscribed to updates of BTC blocks: " << header;
    return header;
}

// Reports failures in the result, with the error flag and the message set, instead of throwing;
// FundTask throws. A failed result carries neither data nor the parameters.
BitcoinAccount::SendBuildResult BitcoinAccount::SendTask(const SendBuildParams& params, const DestinationWriter& writer) const
{
    SendBuildResult result;
    try {
        SendInputs inputs;
        // Eight decimals: "0.00015" becomes 15000 satoshis. Text that does not parse gives no
        // amount, which is told apart from a zero below.
        const auto amount = bitcoin::DecodeBase10(params.amount, 8);
        if (!amount)
            throw std::runtime_error("satoshis amount not calculated");
        if (*amount == 0)
            throw std::runtime_error("satoshis amount is zero");
        inputs.amount = *amount;
        inputs.sendAll = params.send_all;

        // Values supplied by the caller are used as given, and the server is asked just for the
        // ones left out. The fee still passes CheckedFeeRate.
        const Balance balance = params.balance ? *params.balance : BalanceTask();
        const core::FeeInfo fee = params.fee_info ? *params.fee_info : NetworkFeeTask();
        inputs.utxos = params.utxos ? *params.utxos : UtxoTask(ElectrumScriptHash());
        inputs.feeRate = CheckedFeeRate(fee);

        // Sending everything never spends more than the listed outputs hold, even when the
        // balance, asked at another moment, says more.
        const int256_t total = int256_t(balance.confirmed) + balance.unconfirmed;
        // The unconfirmed part may be negative: 50000 confirmed with -20000 unconfirmed gives
        // 30000. A negative total counts as 0 instead of wrapping round in the unsigned
        // conversion.
        std::uint64_t available = total > 0 ? SaturatedUint64(uint256_t(total)) : 0;
        // Added up in 128 bits and clamped at each step, so the sum cannot wrap; an output with a
        // negative value adds nothing.
        std::uint64_t outputsSum = 0;
        for (const auto& utxo : inputs.utxos)
            outputsSum = std::min<unsigned __int128>(kMaxUint64,
                static_cast<unsigned __int128>(outputsSum) + static_cast<std::uint64_t>(std::max<std::int64_t>(utxo.value, 0)));
        // With 90000 by balance but 70000 in listed outputs, a send of everything starts from
        // 70000.
        inputs.available = std::min(available, outputsSum);

        result.data = BuildSigned(std::move(inputs), params, writer);
        result.params = params;
    } catch (const core::Error& error) {
        result = SendBuildResult { true, error.message, {}, {} };
    } catch (const std::exception& error) {
        result = SendBuildResult { true, error.what(), {}, {} };
    }
    return result;
}

BitcoinAccount::TransactionData BitcoinAccount::FundTask(const std::string& amountText, const std::string& address) const
{
    const auto amount = bitcoin::DecodeBase10(amountText, 8);
    if (!amount)
        throw std::runtime_error("satoshis amount not calculated");
    if (*amount == 0)
        throw std::runtime_error("satoshis amount is zero");
    // sendAll keeps its default and available is not filled in: BuildSigned looks at available
    // only for a send of everything.
    SendInputs inputs;
    inputs.amount = *amount;
    // Neither request depends on the other, so they run together; a failure of either ends the
    // task with its exception.
    const auto [fee, utxos] = core::Together(
        [this] { return NetworkFeeTask(); }, [this] { return UtxoTask(ElectrumScriptHash()); });
    inputs.feeRate = CheckedFeeRate(fee);
    inputs.utxos = utxos;
    SendBuildParams params;
    params.address = address;
    params.amount = amountText;
    return BuildSigned(std::move(inputs), params,
        [this](const SendBuildParams& request, std::uint64_t value, bitcoin::Transaction& transaction) {
            // Only a version-0 script-hash program: coins paid to another program under OP_0
            // could never be spent.
            const auto [version, program] = segwit_addr::decode(m_network.bech32Prefix, request.address);
            if (version != 0 || program.size() != 32)
                throw std::runtime_error("can not decode destination address");
            crypto::Hash256 scriptHash;
            // The size check above is what makes this copy fit the 32-byte hash exactly.
            std::copy(program.begin(), program.end(), scriptHash.begin());
            transaction.AddOutput(bitcoin::Output(value, bitcoin::Script::PayWitnessScriptHash(scriptHash)));
        });
}

void BitcoinAccount::WriteDestination(const SendBuildParams& params, std::uint64_t amount, bitcoin::Transaction& transaction) const
{
    // Decoded with its checksum against this network: an address that does not decode is
    // refused, never paid to some other script.
    const auto script = bitcoin::DecodeDestination(params.address, m_network);
    if (!script)
        throw std::runtime_error("can not decode destination address");
    // Adds the recipient's output at the end of the transaction, where BuildSigned expects it for
    // its dust check.
    transaction.AddOutput(bitcoin::Output(amount, *script));
}

// Building and signing

BitcoinAccount::TransactionData BitcoinAccount::BuildSigned(
    SendInputs inputs, const SendBuildParams& params, const DestinationWriter& writer) const
{
    const SigningKey key(GetDerivationPath());
    if (!key.IsValid())
        throw std::runtime_error("transaction is invalid");
    // Change returns to the account's own witness key-hash script, derived from the same key that
    // signs the inputs.
    const bitcoin::Script changeScript = bitcoin::Script::PayWitnessKeyHash(crypto::Hash160Of(key.PublicKey()));

    const char* const feeTakesAll = "satoshis amount after tx fee subtraction is zero";
    std::uint64_t amount = inputs.sendAll ? std::min(inputs.amount, inputs.available) : inputs.amount;
    if (amount == 0)
        throw std::runtime_error(feeTakesAll);
    // The fee depends on the size, and the size on the inputs picked to pay the fee, so the loop
    // guesses and corrects. With 50000 to send and 300 required, the first attempt assumes 0 and
    // falls short; the second needs 50300, finds 300 still enough, and is signed.
    std::uint64_t assumedFee = 0;
    for (int attempt = 0; attempt < kMaxFeeAttempts; ++attempt) {
        // In 128 bits, since amount plus fee could pass the 64-bit limit and wrap to a small
        // number that a few outputs would seem to cover.
        const unsigned __int128 needed = static_cast<unsigned __int128>(amount) + assumedFee;
        std::vector<BtcUtxoWithType> selection;
        unsigned __int128 sum = 0;
        for (const auto& utxo : inputs.utxos) {
            // Outputs are taken in list order until they cover the need. For 50300 from 20000,
            // 40000 and 90000, the first two are used and the change is 9700.
            if (sum >= needed)
                break;
            selection.push_back(utxo);
            sum += static_cast<std::uint64_t>(std::max<std::int64_t>(utxo.value, 0));
        }
        if (sum < needed)
            throw std::runtime_error("not enought utxos amount");
        // Fits 64 bits: before the last output was added the sum was still below needed, so the
        // change is smaller than that one output's value.
        const std::uint64_t change = static_cast<std::uint64_t>(sum - needed);

        bitcoin::Transaction transaction(2, {}, {}, 0);
        if (!FillTransactionInputs(selection, transaction))
            throw std::runtime_error("failed fill inputs");
        // Change too small to be relayed goes to the fee.
        const bitcoin::Output changeOutput(change, changeScript);
        // With 60000 in, 59500 to send and an assumed fee of 300, the change is 200. If that is
        // below the threshold, no change output is made and the fee worked out at the end is 500.
        const bool withChange = change > 0 && change >= bitcoin::DustThreshold(changeOutput);
        if (withChange)
            transaction.AddOutput(changeOutput);
        // Called after the change output is added, so the recipient's output is the last one. The
        // dust check below reads it through back(); a writer that adds something after it would
        // break that check.
        writer(params, amount, transaction);
        if (transaction.GetOutputs().empty() || amount < bitcoin::DustThreshold(transaction.GetOutputs().back()))
            throw std::runtime_error("satoshis amount is below the dust limit");
        // Sized with endorsements of the longest length, so that only the settled attempt is
        // signed, and its fee covers the signed transaction.
        const auto standIn = [](const bitcoin::Script&, std::uint32_t, std::uint64_t) {
            return std::optional<std::vector<std::uint8_t>>(bitcoin::kMaxEndorsementSize);
        };
        if (!WriteWitnesses(selection, key.PublicKey(), transaction, standIn) || !transaction.IsValid())
            throw std::runtime_error("transaction is invalid");

        const std::uint64_t requiredFee = FeeFor(transaction.VirtualSize(), inputs.feeRate);
        // A greater assumed fee is accepted too: a new selection may come out smaller than the one
        // before, and insisting on an exact match could make the attempts swing back and forth.
        if (assumedFee >= requiredFee) {
            if (!SignTransaction(selection, key.PublicKey(), key.Secret(), transaction))
                throw std::runtime_error("transaction is invalid");
            // Computed from what goes in minus what comes out, not from assumedFee, so change too
            // small to pay out is included.
            const std::uint64_t fee = static_cast<std::uint64_t>(sum - amount - (withChange ? change : 0));
            // Also keeps a send of everything from shrinking the amount below the fee.
            RequireFeeWithinHalf(fee, amount);
            return TransactionData { std::move(transaction), fee, amount, amount + fee };
        }
        // Holding 70000 and sending everything at a required fee of 200, the amount drops to
        // 69800, and the next attempt needs exactly 70000. The test below keeps the subtraction
        // from going under zero.
        if (inputs.sendAll && static_cast<unsigned __int128>(amount) + requiredFee > inputs.available) {
            if (inputs.available <= requiredFee)
                throw std::runtime_error(feeTakesAll);
            amount = inputs.available - requiredFee;
        }
        assumedFee = requiredFee;
    }
    // Reached when the required fee still exceeded the assumed one on the last permitted attempt.
    throw std::runtime_error("failed to calculate commission");
}

// Refuses a hash that does not decode, a position outside 32 bits and a negative value, instead of
// narrowing them into a reference to some other output. The signature script stays empty because
// the witness carries the proof of ownership.
bool BitcoinAccount::UtxoToInput(const BtcUtxoWithType& utxo, bitcoin::Input& input)
{
    const auto hash = bitcoin::DecodeHash(utxo.tx_hash);
    if (!hash || utxo.tx_pos < 0 || utxo.tx_pos > std::numeric_limits<std::uint32_t>::max() || utxo.value < 0)
        return false;
    input = bitcoin::Input(bitcoin::OutPoint(*hash, static_cast<std::uint32_t>(utxo.tx_pos)), bitcoin::Script(),
        bitcoin::Input::kFinalSequence);
    return true;
}

// Adds inputs in list order, which WriteWitnesses relies on. On failure the inputs added so far
// remain, so the caller must discard the transaction, as BuildSigned does by throwing.
bool BitcoinAccount::FillTransactionInputs(const std::vector<BtcUtxoWithType>& utxos, bitcoin::Transaction& transaction)
{
    for (const auto& utxo : utxos) {
        bitcoin::Input input;
        if (!UtxoToInput(utxo, input))
            return false;
        transaction.AddInput(std::move(input));
    }
    return true;
}

bool BitcoinAccount::SignTransaction(const std::vector<BtcUtxoWithType>& utxos, const std::vector<std::uint8_t>& publicKey,
    const std::array<std::uint8_t, 32>& privateKey, bitcoin::Transaction& transaction) const
{
    // Holds the hashes that the inputs' signatures have in common, so they are not computed anew
    // for each input. It must be made once inputs and outputs are complete; setting witnesses
    // during the loop does not spoil it, as version-0 signatures do not cover them.
    const bitcoin::WitnessV0Midstate midstate(transaction);
    return WriteWitnesses(utxos, publicKey, transaction,
        [&](const bitcoin::Script& scriptCode, std::uint32_t index, std::uint64_t value) {
            // The value is part of the signed data: if the server misstated an output's amount,
            // the network rejects the signature, and no unexpected fee is paid.
            return bitcoin::CreateEndorsement(privateKey, scriptCode, transaction, index, bitcoin::sighash::kAll,
                bitcoin::SignatureVersion::WitnessV0, value, &midstate);
        });
}

} // namespace kalvren
