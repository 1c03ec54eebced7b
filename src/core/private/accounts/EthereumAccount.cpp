#include "accounts/EthereumAccount.h"

#include "currency/BaseUnits.h"
#include "accounts/EtherFee.h"
#include "accounts/EtherHistoryPass.h"
#include "accounts/NonceBook.h"
#include "accounts/NonceLease.h"
#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Keys.h"
#include "cache/GlobalCache.h"
#include "common/Log.h"
#include "currency/AmountText.h"
#include "currency/ChainTable.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/RequestBalancePending.h"
#include "ethereum/RequestBroadcastTransactionResult.h"
#include "ethereum/RequestGasPriceResult.h"
#include "ethereum/RequestNonceResultLatest.h"
#include "ethereum/RequestNonceResultPending.h"
#include "keys/KeyGenerator.h"
#include "network/Error.h"
#include "network/NotConnected.h"
#include "network/Together.h"
#include "utils/Utils.h"
#include "common/ThreadPool.h"

#include <algorithm>
#include <stdexcept>

namespace kalvren {
namespace {

using core::api::Balance;

constexpr int kMaxSendAttempts = 1000;
constexpr int kMaxZeroEtherBalanceRequests = 3;

uint256_t DefaultGasLimit(const dev::bytes& data)
{
    return uint256_t(EthereumAccount::EtherStandardTxGas) + uint256_t(EthereumAccount::DataByteGas) * data.size();
}

// The account's signing key; throws when the key generator gives none.
dev::Secret SecretAt(const std::string& path)
{
    secure_bytes_t key = KeyGenerator::Instance().GetRawPrivateKey(path);
    // A key of another length gives an all-zero secret, refused below once the raw key is wiped.
    const dev::Secret secret(dev::bytesConstRef(key.data(), key.size()));
    utils::Wipe(key);
    if (!secret)
        throw std::runtime_error("Key derivation failed");
    return secret;
}

} // namespace

EthereumAccount::EthereumAccount(const core::api::CurrencyUnit& unit, bool testnet,
    ethereum::EthereumObserver* observer, thread_pool& pool, QObject* parent)
    : Account(unit, testnet, parent), m_pool(pool), m_observer(observer)
{
    // Direct: a derived account connecting its own handler gets this one run first. The
    // observer outlives the account, so the destructor ends the connection.
    m_connectedHandler = connect(m_observer, &core::api::INetworkService::Connected, m_observer, [this] {
        UpdateBalance();
        UpdateNetworkFee();
        GetNonceUnconfirmed();
        GetNonceConfirmed();
    }, Qt::DirectConnection);
}

EthereumAccount::~EthereumAccount()
{
    // First, so that no refresh is queued while its tasks end.
    disconnect(m_connectedHandler);
    CloseTasks();
}

void EthereumAccount::RegisterMetaTypes()
{
    qRegisterMetaType<core::api::Balance>("kalvren::core::api::Balance");
    qRegisterMetaType<core::FeeInfo>("kalvren::core::FeeInfo");
    qRegisterMetaType<core::AddressHistory>("kalvren::core::AddressHistory");
    qRegisterMetaType<uint128_t>("uint128_t");
    qRegisterMetaType<uint256_t>("uint256_t");
    qRegisterMetaType<TransactionData>("kalvren::EthereumAccount::TransactionData");
}

// Identity

std::string EthereumAccount::GetDerivationPath() const
{
    return core::chains::AccountChainOf(GetCurrencyUnit(), core::chains::ChainFamily::Ether)
        .Forms(IsTestnet())
        .derivation_path;
}

std::string EthereumAccount::GetCurrentFullEthereumAddress() const
{
    const secure_bytes_t key = KeyGenerator::Instance().GetRawPublicKey(GetDerivationPath());
    // An address made from no key would be one nobody holds the key of: money sent there is
    // lost, so there is no address at all.
    if (key.size() != dev::PublicCompressed::size)
        throw std::runtime_error("Key derivation failed");
    const std::lock_guard<std::mutex> lock(m_addressMutex);
    if (key == m_addressKey)
        return m_address;
    dev::PublicCompressed compressed;
    std::copy(key.begin(), key.end(), compressed.data());
    const dev::Public full = dev::toPublic(compressed);
    if (!full)
        throw std::runtime_error("Key derivation failed");
    const dev::Address address = dev::toAddress(full);
    m_address = dev::toHex(address.begin(), address.end(), "0x");
    m_addressKey = key;
    return m_address;
}

std::string EthereumAccount::GetAddress() const { return GetCurrentFullEthereumAddress(); }

std::string EthereumAccount::GetHtlcCompatibleAddress() const { return GetCurrentFullEthereumAddress().substr(2); }

bool EthereumAccount::EthereumObserverIsConnected() const
{
    return m_observer && m_observer->GetConnectionState() == core::api::INetworkService::ConnectionState::Connected;
}

void EthereumAccount::RequireConnection(const char* text) const
{
    if (!EthereumObserverIsConnected())
        throw core::NotConnected(text);
}

std::string EthereumAccount::CacheKey(const char* name) const
{
    // A token account sends from the same address: it keeps its nonces under its chain's entries.
    const core::api::CurrencyUnit& unit = ChainUnit();
    const std::string scope = core::chains::CacheScopeOf(unit);
    return core::cache::GlobalCache::FixKey(core::cache::GlobalCache::MakeKey("Account", scope.c_str(), name));
}

// Operations queued on the pool

std::future<core::api::Balance> EthereumAccount::UpdateBalance()
{
    return Submit([this] { return BalanceTask(); });
}

std::future<core::FeeInfo> EthereumAccount::UpdateNetworkFee()
{
    return Submit([this] { return NetworkFeeTask(); });
}

std::future<core::AddressHistory> EthereumAccount::UpdateHistory()
{
    return Submit([this] {
        uint128_t min = 0;
        uint128_t max = 0;
        GetMinMaxBlockHeight(min, max);
        core::HistoryDataExtractor extractor(GetAddress(), GetCurrencyUnit());
        UpdateHistoryEth(min, max, extractor);
        return extractor.getHistoryData();
    });
}

std::future<uint128_t> EthereumAccount::GetNonceUnconfirmed()
{
    return Submit([this] { return NonceTask(true); });
}

std::future<uint128_t> EthereumAccount::GetNonceConfirmed()
{
    return Submit([this] { return NonceTask(false); });
}

std::future<EthereumAccount::SendBuildResult> EthereumAccount::BuildTransactionForSend(const SendBuildParams& params)
{
    return Submit([this, params] { return SendTask(params); });
}

std::future<std::string> EthereumAccount::SendTransaction(const dev::eth::Transaction& transaction)
{
    return Submit([this, transaction] { return BroadcastTask(transaction); });
}

// Task bodies

core::api::Balance EthereumAccount::BalanceTask()
{
    RequireConnection(kNotConnected);
    const std::string address = GetAddress();
    return PublishBalance(CacheKey("Balance"),
        [&] { return m_observer->SendRequest<uint256_t, web3::RequestBalancePending>(address); });
}

core::api::Balance EthereumAccount::PublishBalance(const std::string& cacheKey, const std::function<uint256_t()>& ask)
{
    const QVariant cached = core::cache::GlobalCache::GetValueImpl(cacheKey);
    // A node may answer zero for a funded address for a moment: while a balance is known, a
    // zero answer is asked again.
    const bool knownNonZero = cached.userType() == qMetaTypeId<Balance>() && !(cached.value<Balance>() == Balance {});
    uint256_t answer = ask();
    for (int requests = 1; knownNonZero && requests < kMaxZeroEtherBalanceRequests && answer == 0; ++requests)
        answer = ask();

    Balance balance;
    balance.unconfirmed = int256_t(answer);
    emit BalanceUpdated(balance);
    core::cache::GlobalCache::SetValueImpl(QVariant::fromValue(balance), cacheKey);
    return balance;
}

core::FeeInfo EthereumAccount::NetworkFeeTask()
{
    RequireConnection("Gas price update failed: ETH");
    const uint256_t gasPrice = m_observer->SendRequest<uint256_t, web3::RequestGasPriceResult>();
    const core::FeeInfo fee = EtherFeeInfo(EstimateGasPrice(gasPrice, IsTestnet()), GetCurrencyUnit());
    return PublishNetworkFee(fee, gasPrice, " ETH", CacheKey("NetworkFee"));
}

core::FeeInfo EthereumAccount::PublishNetworkFee(
    const core::FeeInfo& fee, const uint256_t& gasPrice, const char* unit, const std::string& cacheKey)
{
    // Fees are in Ether, whatever the account's unit, with all of Ether's decimals.
    const core::api::CurrencyUnit& ether = ChainUnit();
    KLOG(log::Accounts, log::verbose) << "Gas price: " << core::FormatAmount(gasPrice, ether, -1) << unit;
    KLOG(log::Accounts, log::verbose) << "Multiplied gas price: " << fee.EstimateFeeToString(-1) << unit;
    KLOG(log::Accounts, log::verbose) << "Deploy fee:" << fee.DeployFeeToString(-1) << unit;
    KLOG(log::Accounts, log::verbose) << "Fund fee:" << fee.FundFeeToString(-1) << unit;
    KLOG(log::Accounts, log::verbose) << "Refund fee:" << fee.RefundFeeToString(-1) << unit;
    KLOG(log::Accounts, log::verbose) << "Redeem fee:" << fee.RedeemFeeToString(-1) << unit;
    KLOG(log::Accounts, log::verbose) << "StandardTx fee:" << fee.StandardTxFeeToString(-1) << unit;

    // Refused before it is announced: a hostile node's price is never shown as the fee to pay.
    RequireRateWithin(fee.GetEstimateFee(), GetFeeCeilings().EtherGasPriceWei(), "wei per gas");
    emit NetworkFeeUpdated(fee);
    core::cache::GlobalCache::SetValueImpl(QVariant::fromValue(fee), cacheKey);
    return fee;
}

void EthereumAccount::GetMinMaxBlockHeight(uint128_t& min, uint128_t& max) const
{
    if (!m_observer)
        throw std::runtime_error("History update failed: EthereumAccount");
    EtherHistoryPass(*m_observer).GetMinMaxBlockHeight(min, max, GetCurrencyUnit().code.toStdString());
}

void EthereumAccount::UpdateHistoryEth(
    const uint128_t& min, const uint128_t& max, core::HistoryDataExtractor& extractor) const
{
    RequireConnection(kNotConnected);
    EtherHistoryPass(*m_observer).UpdateHistoryEth(min, max, extractor, GetAddress());
    if (!extractor.getHistoryData().empty())
        emit HistoryUpdated(extractor.getHistoryData());
}

uint128_t EthereumAccount::NonceTask(bool pending)
{
    RequireConnection(kNotConnected);
    const uint128_t count = NodeCount(pending);
    core::cache::GlobalCache::SetValueImpl(
        QVariant::fromValue(count), CacheKey(pending ? "NonceUnconfirmed" : "NonceConfirmed"));
    return count;
}

uint128_t EthereumAccount::NodeCount(bool pending) const
{
    const std::string address = GetAddress();
    return pending ? m_observer->SendRequest<uint128_t, web3::RequestNonceResultPending>(address)
                   : m_observer->SendRequest<uint128_t, web3::RequestNonceResultLatest>(address);
}

// Building and signing

void EthereumAccount::FillSenderGas(dev::eth::TransactionSkeleton& skeleton, const uint256_t& gasPrice) const
{
    skeleton.from = dev::toAddress(GetAddress());
    if (skeleton.gasPrice == dev::eth::Invalid256)
        skeleton.gasPrice = gasPrice;
    if (skeleton.gas == dev::eth::Invalid256)
        skeleton.gas = DefaultGasLimit(skeleton.data);
    // A given price too: a step sent again must not pay more than any other transaction.
    RequireRateWithin(skeleton.gasPrice, GetFeeCeilings().EtherGasPriceWei(), "wei per gas");
}

EthereumAccount::PreparationAnswers EthereumAccount::AskForPreparation(bool pending, bool latest, bool fee)
{
    const auto count = [this](bool wanted, bool ofPending) {
        return wanted ? std::optional<uint128_t>(NodeCount(ofPending)) : std::nullopt;
    };
    auto [pendingCount, latestCount, feeRecord] = core::Together([&count, pending] { return count(pending, true); },
        [&count, latest] { return count(latest, false); },
        [this, fee] { return fee ? std::optional<core::FeeInfo>(NetworkFeeTask()) : std::nullopt; });
    return PreparationAnswers { pendingCount, latestCount, std::move(feeRecord) };
}

dev::eth::TransactionSkeleton EthereumAccount::Prepare(dev::eth::TransactionSkeleton skeleton,
    const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice,
    std::shared_ptr<const NonceLease>* lease)
{
    RequireConnection(kNotConnected);
    const std::string address = GetAddress();
    if (gasPrice)
        skeleton.gasPrice = *gasPrice;
    const bool needsFee = skeleton.gasPrice == dev::eth::Invalid256;
    const PreparationAnswers answers = AskForPreparation(!nonce, !nonce, needsFee);
    if (nonce) {
        skeleton.nonce = *nonce;
    } else {
        skeleton.nonce = NonceBook::Instance().Lease(address, std::max(*answers.pending, *answers.latest));
        if (lease)
            *lease = std::make_shared<const NonceLease>(address, skeleton.nonce);
    }
    const uint256_t price = needsFee ? answers.fee->GetEstimateFee() : skeleton.gasPrice;
    FillSenderGas(skeleton, price);
    return skeleton;
}

dev::eth::TransactionSkeleton EthereumAccount::Prepare(
    dev::eth::TransactionSkeleton skeleton, SendBuildParams& params, std::shared_ptr<const NonceLease>* lease)
{
    RequireConnection(kNotConnected);
    const bool needsFee = skeleton.gasPrice == dev::eth::Invalid256 && !params.network_fee;
    PreparationAnswers answers = AskForPreparation(!params.nonce_unconfirmed, !params.nonce_confirmed, needsFee);
    if (!params.nonce_unconfirmed)
        params.nonce_unconfirmed = answers.pending;
    if (!params.nonce_confirmed)
        params.nonce_confirmed = answers.latest;
    if (needsFee)
        params.network_fee = std::move(answers.fee);
    const std::string address = GetAddress();
    skeleton.nonce = NonceBook::Instance().Lease(address, std::max(*params.nonce_unconfirmed, *params.nonce_confirmed));
    if (lease)
        *lease = std::make_shared<const NonceLease>(address, skeleton.nonce);
    FillSenderGas(skeleton, params.network_fee ? params.network_fee->GetEstimateFee() : skeleton.gasPrice);
    return skeleton;
}

dev::eth::TransactionSkeleton EthereumAccount::PrepareTransaction(dev::eth::TransactionSkeleton skeleton,
    const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice)
{
    return Prepare(std::move(skeleton), nonce, gasPrice, nullptr);
}

dev::eth::TransactionSkeleton EthereumAccount::PrepareTransaction(
    dev::eth::TransactionSkeleton skeleton, SendBuildParams& params)
{
    return Prepare(std::move(skeleton), params, nullptr);
}

EthereumAccount::TransactionData EthereumAccount::SignPrepared(
    const dev::eth::TransactionSkeleton& skeleton, std::shared_ptr<const NonceLease> lease) const
{
    const dev::Secret secret = SecretAt(GetDerivationPath());
    TransactionData data;
    data.transaction = skeleton.to == dev::Address()
        ? dev::eth::Transaction(skeleton.value, skeleton.gasPrice, skeleton.gas, skeleton.data, skeleton.nonce, secret)
        : dev::eth::Transaction(skeleton, secret);
    data.fee = data.transaction.gas() * data.transaction.gasPrice();
    data.nonce_lease = std::move(lease);
    return data;
}

EthereumAccount::TransactionData EthereumAccount::PrepareAndBuildTransaction(dev::eth::TransactionSkeleton skeleton,
    const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice)
{
    std::shared_ptr<const NonceLease> lease;
    const dev::eth::TransactionSkeleton prepared = Prepare(std::move(skeleton), nonce, gasPrice, &lease);
    return SignPrepared(prepared, std::move(lease));
}

EthereumAccount::TransactionData EthereumAccount::PrepareAndSignForSend(
    dev::eth::TransactionSkeleton skeleton, SendBuildParams& params)
{
    std::shared_ptr<const NonceLease> lease;
    const dev::eth::TransactionSkeleton prepared = Prepare(std::move(skeleton), params, &lease);
    return SignPrepared(prepared, std::move(lease));
}

EthereumAccount::SendBuildResult EthereumAccount::SendTask(SendBuildParams params)
{
    SendBuildResult result;
    try {
        RequireConnection(kNotConnected);
        const Balance balanceRecord = params.balance ? *params.balance : BalanceTask();
        const uint256_t balance = balanceRecord.unconfirmed > 0 ? uint256_t(balanceRecord.unconfirmed) : uint256_t(0);
        const auto wanted = ParseBaseUnits(params.amount, static_cast<unsigned>(std::max(0, GetCurrencyUnit().decimals)));
        if (!wanted)
            throw std::runtime_error("wei amount is not a number");
        const dev::Address destination = dev::toAddress(params.destination);

        uint256_t value = *wanted;
        for (int attempt = 0; attempt < kMaxSendAttempts; ++attempt) {
            if (value == 0)
                throw std::runtime_error("wei amount is zero");
            if (value > balance)
                throw std::runtime_error("insufficient funds");
            dev::eth::TransactionSkeleton skeleton;
            skeleton.to = destination;
            skeleton.value = value;
            // The first attempt fills the counts and fee record in; later ones reuse them.
            TransactionData data = PrepareAndSignForSend(skeleton, params);
            data.amount = value;
            data.total = data.fee + value;
            if (data.total <= balance) {
                // Also keeps a send of everything from shrinking the amount below the fee.
                RequireFeeWithinHalf(data.fee, value);
                result.params = params;
                result.transaction_data = std::move(data);
                return result;
            }
            if (!params.send_all)
                throw std::runtime_error("insufficient funds");
            value = balance > data.fee ? balance - data.fee : uint256_t(0);
            if (value == 0)
                throw std::runtime_error("wei amount after tx fee subtraction is zero");
        }
        result.error = true;
        result.error_message = "failed to calculate";
    } catch (const core::Error& error) {
        result = SendBuildResult::Failed(error.message);
    } catch (const std::exception& error) {
        result = SendBuildResult::Failed(error.what());
    }
    return result;
}

std::string EthereumAccount::BroadcastTask(const dev::eth::Transaction& transaction) const
{
    RequireConnection("ETH transaction send failed: ethereum observer is not connected");
    const dev::bytes encoded = transaction.encode(dev::eth::SignatureAppended);
    const std::string raw = dev::toHex(encoded.begin(), encoded.end(), "0x");
    const dev::Address sender = transaction.sender();
    const std::string address = dev::toHex(sender.begin(), sender.end(), "0x");
    // The raw bytes are never logged: a redeem's call data holds the swap secret, which must
    // not reach a log file before (or without) the chain.
    KLOG(log::Accounts, log::verbose) << "Send raw transaction: " << encoded.size() << " bytes from " << address;
    const std::string hash = m_observer->SendRequest<std::string, web3::RequestBroadcastTransactionResult>(raw);
    NonceBook::Instance().MarkSent(address, transaction.nonce());
    KLOG(log::Accounts, log::info) << "Transaction broadcasted, txhash: " << hash;
    emit TransactionBroadcasted(QString::fromStdString(hash));
    return hash;
}

const core::api::CurrencyUnit& EthereumAccount::ChainUnit() const
{
    return GetCurrencyUnit().parent ? *GetCurrencyUnit().parent : GetCurrencyUnit();
}

} // namespace kalvren
