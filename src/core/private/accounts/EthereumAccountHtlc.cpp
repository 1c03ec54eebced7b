#include "accounts/EthereumAccount.h"

#include "currency/BaseUnits.h"
#include "accounts/aleth/CommonData.h"
#include "common/HexText.h"
#include "common/Log.h"
#include "ethereum/EtherHtlcContract.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/HtlcTemplate.h"
#include "ethereum/RedeemScan.h"
#include "ethereum/RequestBalanceAtBlock.h"
#include "ethereum/RequestBalancePending.h"
#include "ethereum/RequestBlockNumberResult.h"
#include "ethereum/RequestBlockTimeStamp.h"
#include "ethereum/RequestCodeAt.h"
#include "ethereum/RequestEthHistoryResult.h"
#include "ethereum/RequestTransactionByHash.h"
#include "ethereum/RequestTransactionReceipt.h"
#include "network/Together.h"
#include "common/ThreadPool.h"
#include "utils/Utils.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kalvren {
namespace {

// The redeem call's data: the 32-byte secret. Anything else would not redeem; an empty call
// would even refund the contract to the other party after the lock time.
dev::bytes SecretBytes(const std::string& secret)
{
    std::string digits = common::WithoutHexPrefix(secret);
    const utils::WipedOnExit<std::string> wiper { digits };
    if (digits.size() != 64
        || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c) != 0; }))
        throw std::runtime_error("Invalid HTLC secret");
    return dev::fromHex(digits, dev::WhenError::Raise);
}

} // namespace

std::string EthereumAccount::GetHtlcContractCode(const core::api::HtlcConstructionData& data) const
{
    return ethereum::FillEtherHtlcContract(data);
}

std::string EthereumAccount::HtlcCodeToCreate(
    const core::api::HtlcConstructionData& data, const std::string& agreedCode) const
{
    if (agreedCode.empty())
        return GetHtlcContractCode(data);
    const std::optional<ethereum::HtlcForm> form = ethereum::EtherHtlcFormOf(agreedCode);
    const std::string code = form ? ethereum::FillEtherHtlcContract(data, *form) : std::string();
    if (code.empty() || utils::StdStringToLower(code) != utils::StdStringToLower(common::WithoutHexPrefix(agreedCode)))
        throw std::runtime_error("HTLC code does not match its terms");
    return code;
}

std::future<EthereumAccount::TransactionData> EthereumAccount::BuildTransactionForFund(
    const core::api::HtlcConstructionData& data, const std::optional<uint256_t>& nonce,
    const std::optional<uint256_t>& gasPrice, const std::string& agreedCode)
{
    return Submit([this, data, nonce, gasPrice, agreedCode] {
        const std::string code = HtlcCodeToCreate(data, agreedCode);
        const auto value = ParseBaseUnits(
            data.amount.value().toStdString(), static_cast<unsigned>(std::max(0, GetCurrencyUnit().decimals)));
        if (!value)
            throw std::runtime_error("wei amount is not a number");
        dev::eth::TransactionSkeleton skeleton;
        skeleton.creation = true;
        skeleton.value = *value;
        skeleton.data = dev::fromHex(code, dev::WhenError::Raise);
        skeleton.gas = EtherFundGas;
        TransactionData funding = PrepareAndBuildTransaction(skeleton, nonce, gasPrice);
        RequireFeeWithinHalf(funding.fee, *value);
        return funding;
    });
}

std::future<EthereumAccount::TransactionData> EthereumAccount::BuildTransactionForRedeem(
    const std::string& contract_address, const std::string& secret, const std::optional<uint256_t>& nonce,
    const std::optional<uint256_t>& gasPrice)
{
    return Submit([this, contract_address, secret = secret, nonce, gasPrice]() mutable {
        const utils::WipedOnExit<std::string> wiper { secret };
        dev::eth::TransactionSkeleton skeleton;
        skeleton.to = dev::toAddress(contract_address);
        skeleton.data = SecretBytes(secret);
        const auto value = CheckBeforePayout(contract_address);
        skeleton.gas = EtherRedeemGas;
        return BuildPayout(skeleton, value, nonce, gasPrice, "redeem");
    });
}

std::future<EthereumAccount::TransactionData> EthereumAccount::BuildTransactionForRefund(
    const std::string& contract_address, const std::optional<uint256_t>& nonce,
    const std::optional<uint256_t>& gasPrice)
{
    return Submit([this, contract_address, nonce, gasPrice] {
        dev::eth::TransactionSkeleton skeleton;
        skeleton.to = dev::toAddress(contract_address);
        const auto value = CheckBeforePayout(contract_address);
        skeleton.gas = EtherRefundGas;
        return BuildPayout(skeleton, value, nonce, gasPrice, "refund");
    });
}

std::future<bool> EthereumAccount::CheckTransactionSucceeded(const std::string& hash)
{
    return Submit([this, hash] { return TransactionSucceeded(hash); });
}

std::optional<uint256_t> EthereumAccount::CheckBeforePayout(const std::string& contractAddress)
{
    RequireConnection(kNotConnected);
    return Observer()->SendRequest<uint256_t, web3::RequestBalancePending>(contractAddress);
}

EthereumAccount::TransactionData EthereumAccount::BuildPayout(const dev::eth::TransactionSkeleton& skeleton,
    const std::optional<uint256_t>& value, const std::optional<uint256_t>& nonce,
    const std::optional<uint256_t>& gasPrice, const char* step)
{
    try {
        TransactionData data = PrepareAndBuildTransaction(skeleton, nonce, gasPrice);
        // An empty contract (gone, or not funded yet) moves nothing to weigh against; whether
        // such a payout did anything is for CheckTransactionSucceeded to tell.
        if (value && *value > 0)
            RequireFeeWithinHalf(data.fee, *value);
        return data;
    } catch (const FeeRefused& error) {
        const std::string text = GetCurrencyUnit().code.toStdString() + " " + step
            + " postponed, to be tried again later: " + error.what();
        KLOG(log::Accounts, log::warning) << text;
        throw SpendPostponed(text);
    }
}

bool EthereumAccount::TransactionSucceeded(const std::string& hash)
{
    RequireConnection(kNotConnected);
    ethereum::EthereumObserver* observer = Observer();
    // The transaction is asked for beside its receipt, as a call needs both: one round trip on a
    // slow link rather than two. Its failure counts only where it is read.
    const auto [receipt, transactionRead] = core::Together(
        [observer, &hash] {
            return observer->SendRequest<web3::TransactionReceipt, web3::RequestTransactionReceipt>(hash);
        },
        [observer, &hash] {
            return core::Attempt([&] {
                return observer->SendRequest<web3::EthGetTransactionByHash, web3::RequestTransactionByHash>(hash);
            });
        });
    if (!receipt.succeeded || receipt.to.empty())
        return receipt.succeeded;
    // A redeem or refund calls the contract without value, with the secret or no data; a call of
    // a contract that is gone succeeds as well, so it must show the contract's payout log. Sends
    // always carry value.
    const web3::EthGetTransactionByHash& transaction = transactionRead.Get();
    const std::size_t dataDigits = common::WithoutHexPrefix(transaction.input).size();
    const bool payout = uint256_t(transaction.value) == 0 && (dataDigits == 0 || dataDigits == 64);
    return !payout || PayoutMoved(receipt, receipt.to);
}

std::future<bool> EthereumAccount::CheckRedeemPaid(const std::string& hash, const std::string& contract)
{
    return Submit([this, hash, contract] {
        RequireConnection(kNotConnected);
        const auto receipt = Observer()->SendRequest<web3::TransactionReceipt, web3::RequestTransactionReceipt>(hash);
        return receipt.succeeded && ethereum::LoggedHtlcRedeem(receipt, contract) && PayoutMoved(receipt, contract);
    });
}

bool EthereumAccount::PayoutMoved(const web3::TransactionReceipt& receipt, const std::string& contract)
{
    if (!ethereum::LoggedHtlcPayout(receipt, contract))
        return false;
    const std::string code = Observer()->SendRequest<std::string, web3::RequestCodeAt>(contract);
    // Gone: under the older rules the payout that self-destructed it, the only call of it that
    // logs, moved all it held. The pays-once form reverts a payout when it holds nothing.
    if (common::WithoutHexPrefix(code).empty())
        return true;
    const std::optional<ethereum::HtlcForm> form = ethereum::DeployedEtherHtlcFormOf(code);
    if (form != ethereum::HtlcForm::First)
        return form == ethereum::HtlcForm::PaysOnce;
    // The first form keeps its code under today's rules and logs a second payout that moves
    // nothing: this one counts only when its block emptied the contract.
    if (receipt.blockNumber.empty())
        return false;
    const uint128_t block(receipt.blockNumber);
    return block > 0 && Observer()->SendRequest<uint256_t, web3::RequestBalanceAtBlock>(contract, block - 1) > 0
        && Observer()->SendRequest<uint256_t, web3::RequestBalanceAtBlock>(contract, block) == 0;
}

std::future<std::optional<etherscan::eth_history::EthHistoryElement>> EthereumAccount::GetRedeemTxForHtlc(
    const std::string& contract_address, const std::string& secret_hash,
    const std::function<std::string(const std::string&)>& hash_function, const std::optional<long long>& min_time_stamp)
{
    ethereum::RedeemScanTarget target { contract_address, secret_hash, hash_function, min_time_stamp };
    return Submit([this, target = std::move(target)] {
        RequireConnection(kNotConnected);
        ethereum::RedeemScanQueries queries;
        queries.currentBlock
            = [this] { return Observer()->SendRequest<uint128_t, web3::RequestBlockNumberResult>(); };
        queries.transactions = [this, &target](const uint128_t& start, const uint128_t& end) {
            return Observer()->SendRequest<std::vector<etherscan::eth_history::EthHistoryElement>,
                etherscan::RequestEthHistoryResult>(target.contractAddress, start, end);
        };
        queries.blockTime = [this](const uint128_t& block) {
            return Observer()->SendRequest<uint128_t, web3::RequestBlockTimeStamp>(block);
        };
        return ethereum::FindRedeemTransaction(target, queries);
    });
}

bool EthereumAccount::ExtractRedeemSecret(const web3::EthGetTransactionByHash& transaction, std::string& secret) const
{
    if (transaction.input.size() < 2)
        return false;
    secret = common::WithoutHexPrefix(transaction.input);
    return true;
}

bool EthereumAccount::ExtractHtlcConstructionData(
    const web3::EthGetTransactionByHash& transaction, core::api::HtlcConstructionData& data) const
{
    return ethereum::ReadEtherHtlcContractTerms(transaction.input, data);
}

} // namespace kalvren
