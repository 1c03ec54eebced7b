#include "accounts/ERC20Account.h"

#include "currency/BaseUnits.h"
#include "accounts/Erc20CallData.h"
#include "accounts/EtherFee.h"
#include "accounts/EtherHistoryPass.h"
#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Exceptions.h"
#include "accounts/aleth/Keys.h"
#include "cache/GlobalCache.h"
#include "common/HexText.h"
#include "common/Log.h"
#include "currency/ChainTable.h"
#include "database/KalvrenDatabase.h"
#include "ethereum/Erc20HtlcTemplate.h"
#include "ethereum/EthGetTransactionByHash.h"
#include "ethereum/EthereumObserver.h"
#include "ethereum/EthHistoryElementVariant.h"
#include "ethereum/HtlcTemplate.h"
#include "ethereum/RequestCodeAt.h"
#include "ethereum/RequestContractBalance.h"
#include "ethereum/RequestErc20HistoryResult.h"
#include "ethereum/RequestGasPriceResult.h"
#include "ethereum/RequestTransactionByHash.h"
#include "ethereum/RequestTransactionReceipt.h"
#include "network/Error.h"
#include "utils/Utils.h"
#include "common/ThreadPool.h"

#include <algorithm>
#include <stdexcept>

namespace kalvren {
namespace {

using core::api::Balance;

// keccak256("Transfer(address,address,uint256)"), the ERC20 transfer event.
const char* const kTransferTopic = "0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef";

bool SameHex(const std::string& left, const std::string& right)
{
    return utils::StdStringToLower(left) == utils::StdStringToLower(right);
}

// An address as a log topic: "0x" and the address left-padded to a word.
std::string AddressTopic(const std::string& address)
{
    const dev::Address parsed = dev::toAddress(address);
    return "0x" + std::string(24, '0') + dev::toHex(parsed.begin(), parsed.end());
}

// An address typed by the user or handed over by a peer: exactly 40 hex digits after an
// optional "0x", never padded or cut, so a slip can't send tokens to some other address.
dev::Address StrictAddress(const std::string& text)
{
    try {
        return dev::toAddress(text);
    } catch (const dev::InvalidAddress&) {
        throw std::invalid_argument("invalid address");
    }
}

} // namespace

ERC20Account::ERC20Account(const core::api::CurrencyUnit& unit, bool testnet, ethereum::EthereumObserver* observer,
    const std::string& tokenAddress, thread_pool& pool, QObject* parent)
    : EthereumAccount(unit, testnet, observer, pool, parent), m_tokenAddress(tokenAddress)
{
    // The Ether part reacted already, through the base's connection; this one runs the token's
    // own balance and fee too. It ends with the account, which may go before the observer.
    connect(observer, &core::api::INetworkService::Connected, this, [this] {
        UpdateBalance();
        UpdateNetworkFee();
        GetNonceUnconfirmed();
        GetNonceConfirmed();
    }, Qt::DirectConnection);
}

ERC20Account::~ERC20Account() { CloseTasks(); }

std::string ERC20Account::TokenCacheKey(const char* name) const
{
    const std::string scope = core::chains::CacheScopeOf(GetCurrencyUnit());
    return core::cache::GlobalCache::FixKey(core::cache::GlobalCache::MakeKey("Account", scope.c_str(), name));
}

std::string ERC20Account::GetHtlcContractCode(const core::api::HtlcConstructionData& data) const
{
    return ethereum::FillErc20HtlcTemplate(data, m_tokenAddress);
}

// History

std::future<core::AddressHistory> ERC20Account::UpdateHistory()
{
    return Submit([this] {
        uint128_t min = 0;
        uint128_t max = 0;
        GetMinMaxBlockHeight(min, max);
        // The token's own progress: the Ether rows tell nothing of which transfers were fetched.
        min = StoredHistoryStart({ etherscan::kErc20HistoryKind });
        core::HistoryDataExtractor extractor(GetAddress(), ChainUnit());
        UpdateHistoryErc20(min, max, extractor);
        return extractor.getHistoryData();
    });
}

void ERC20Account::UpdateHistoryErc20(
    const uint128_t& min, const uint128_t& max, core::HistoryDataExtractor& extractor) const
{
    if (m_tokenAddress.empty())
        throw std::runtime_error("empty contract address");
    RequireConnection(kNotConnected);
    const auto transfers = Observer()->SendRequest<std::vector<etherscan::erc20_history::Erc20HistoryElement>,
        etherscan::RequestErc20HistoryResult>(GetAddress(), m_tokenAddress, min, max);
    for (const auto& transfer : transfers)
        extractor.addTransaction(transfer);

    // The explorer rows mark how far the history is complete: they go in only after the entries.
    const core::database::KalvrenDatabase database;
    if (!database.AddUpdateTransactionHistory(extractor.getHistoryData())) {
        KLOG(log::Database, log::error) << "Failed to add or update ERC20 transaction history";
    } else if (!database.AddUpdateEthLikeTransactionVerbose(transfers)) {
        KLOG(log::Database, log::error) << "Failed to add or update verbose ERC20 transaction history";
    }

    if (!extractor.getHistoryData().empty())
        emit HistoryUpdated(extractor.getHistoryData());
}

// Balance and fees

Balance ERC20Account::BalanceTask()
{
    RequireConnection(kNotConnected);
    const std::string callData = erc20calls::BalanceOf(dev::toAddress(GetAddress()));
    return PublishBalance(TokenCacheKey("Balance"), [&] {
        return Observer()->SendRequest<uint256_t, web3::RequestContractBalance>(
            m_tokenAddress, callData, web3::BlockTag::Pending);
    });
}

core::FeeInfo ERC20Account::NetworkFeeTask()
{
    RequireConnection("Gas price update failed: ERC20");
    const uint256_t gasPrice = Observer()->SendRequest<uint256_t, web3::RequestGasPriceResult>();
    const uint256_t estimate = EstimateGasPrice(gasPrice, IsTestnet());
    core::FeeInfo fee;
    fee.SetCurrencyUnit(GetCurrencyUnit());
    fee.SetEstimateFee(estimate);
    fee.SetDeployFee(estimate * ERC20DeployGas);
    fee.SetFundFee(estimate * ERC20FundGas);
    fee.SetRefundFee(estimate * ERC20RefundGas);
    fee.SetRedeemFee(estimate * ERC20RedeemGas);
    fee.SetStandardTxFee(estimate * ERC20StandardTxGas);
    return PublishNetworkFee(fee, gasPrice, " ETH (ERC20)", TokenCacheKey("NetworkFee"));
}

// Transfers

std::future<EthereumAccount::SendBuildResult> ERC20Account::BuildTransactionForSend(const SendBuildParams& params)
{
    return Submit([this, params] { return TokenSendTask(params); });
}

EthereumAccount::SendBuildResult ERC20Account::TokenSendTask(const SendBuildParams& params)
{
    SendBuildResult result;
    try {
        RequireConnection(kNotConnected);
        const Balance balance = params.balance ? *params.balance : BalanceTask();
        const core::FeeInfo fee = params.network_fee ? *params.network_fee : NetworkFeeTask();
        // Working copy: what the preparation fetches is not handed back.
        SendBuildParams counts = params;
        const auto amount = BaseUnits(params.amount);
        if (!amount)
            throw std::invalid_argument("amount is not a number");
        if (*amount == 0)
            throw std::runtime_error("amount is zero");
        if (balance.unconfirmed < 0 || uint256_t(balance.unconfirmed) < *amount)
            throw std::runtime_error("insufficient funds");

        dev::eth::TransactionSkeleton skeleton;
        skeleton.to = dev::toAddress(m_tokenAddress);
        skeleton.data = erc20calls::Transfer(StrictAddress(params.destination), *amount);
        skeleton.gas = ERC20TransferGas;
        skeleton.gasPrice = fee.GetEstimateFee();
        counts.network_fee = fee;
        TransactionData data = PrepareAndSignForSend(skeleton, counts);
        data.amount = *amount;
        data.total = *amount;
        result.params = params;
        result.transaction_data = std::move(data);
    } catch (const core::Error& error) {
        result = SendBuildResult::Failed(error.message);
    } catch (const std::exception& error) {
        result = SendBuildResult::Failed(error.what());
    }
    return result;
}

std::optional<uint256_t> ERC20Account::BaseUnits(const std::string& amountText) const
{
    return ParseBaseUnits(amountText, static_cast<unsigned>(std::max(0, GetCurrencyUnit().decimals)));
}

// The token HTLC

std::future<EthereumAccount::TransactionData> ERC20Account::BuildTransactionForDeploy(
    const core::api::HtlcConstructionData& data, const std::optional<uint256_t>& nonce,
    const std::optional<uint256_t>& gasPrice, const std::string& agreedCode)
{
    return Submit(
        [this, data, nonce, gasPrice, agreedCode] { return DeployTask(data, nonce, gasPrice, agreedCode); });
}

std::future<EthereumAccount::TransactionData> ERC20Account::BuildTransactionForFund(const std::string& amount,
    const std::string& contractAddress, const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice)
{
    return Submit([this, amount, contractAddress, nonce, gasPrice] {
        return FundTask(amount, contractAddress, nonce, gasPrice);
    });
}

std::string ERC20Account::HtlcCodeToCreate(
    const core::api::HtlcConstructionData& data, const std::string& agreedCode) const
{
    if (agreedCode.empty())
        return GetHtlcContractCode(data);
    const auto terms = ethereum::ReadErc20HtlcTerms(agreedCode);
    const std::string code = terms ? ethereum::FillErc20HtlcTemplate(data, m_tokenAddress, terms->form) : std::string();
    if (code.empty() || !SameHex(code, common::WithoutHexPrefix(agreedCode)))
        throw std::runtime_error("HTLC code does not match its terms");
    return code;
}

EthereumAccount::TransactionData ERC20Account::DeployTask(const core::api::HtlcConstructionData& data,
    const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice, const std::string& agreedCode)
{
    dev::eth::TransactionSkeleton skeleton;
    skeleton.data = dev::fromHex(HtlcCodeToCreate(data, agreedCode), dev::WhenError::Raise);
    skeleton.gas = ERC20DeployGas;
    // The zero recipient makes it a contract creation.
    return PrepareAndBuildTransaction(skeleton, nonce, gasPrice);
}

EthereumAccount::TransactionData ERC20Account::FundTask(const std::string& amountText,
    const std::string& contractAddress, const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice)
{
    RequireConnection("Ethereum observer is not connected: ERC20");
    const core::FeeInfo fee = NetworkFeeTask();
    const auto amount = BaseUnits(amountText);
    if (!amount)
        throw std::invalid_argument("amount is not a number");
    if (*amount == 0)
        throw std::runtime_error("Build transaction failed as ERC20 amount is zero");
    const Balance balance = BalanceTask();
    if (balance.unconfirmed < 0 || uint256_t(balance.unconfirmed) < *amount)
        throw std::runtime_error("Build transaction failed for ERC20 due to insufficient funds");
    // Tokens sent anywhere but this token's HTLC for exactly this amount could never be paid out.
    const dev::Address contract = StrictAddress(contractAddress);
    if (HtlcAmount(contract) != *amount)
        throw std::runtime_error("ERC20 HTLC contract is for another amount");

    dev::eth::TransactionSkeleton skeleton;
    skeleton.to = dev::toAddress(m_tokenAddress);
    skeleton.data = erc20calls::Transfer(contract, *amount);
    skeleton.gas = ERC20FundGas;
    TransactionData data = PrepareAndBuildTransaction(skeleton, nonce, gasPrice ? *gasPrice : fee.GetEstimateFee());
    data.amount = *amount;
    data.total = *amount;
    return data;
}

uint256_t ERC20Account::MinedTokenBalanceOf(const dev::Address& holder) const
{
    return Observer()->SendRequest<uint256_t, web3::RequestContractBalance>(
        m_tokenAddress, erc20calls::BalanceOf(holder), web3::BlockTag::Latest);
}

std::optional<uint256_t> ERC20Account::DeployedHtlcAmount(const dev::Address& contract) const
{
    const auto terms = ethereum::ReadDeployedErc20HtlcTerms(
        Observer()->SendRequest<std::string, web3::RequestCodeAt>(dev::toHex(contract.begin(), contract.end(), "0x")));
    if (!terms || !SameHex(terms->tokenAddress, m_tokenAddress))
        return std::nullopt;
    return uint256_t("0x" + terms->data.amount->toStdString());
}

uint256_t ERC20Account::HtlcAmount(const dev::Address& contract) const
{
    const std::optional<uint256_t> amount = DeployedHtlcAmount(contract);
    if (!amount)
        throw std::runtime_error("ERC20 HTLC contract not found");
    return *amount;
}

std::optional<uint256_t> ERC20Account::CheckBeforePayout(const std::string& contractAddress)
{
    RequireConnection(kNotConnected);
    const dev::Address contract = StrictAddress(contractAddress);
    const uint256_t amount = HtlcAmount(contract);
    // A fund still pending may yet be dropped, and the redeem would then give the secret away for
    // nothing.
    if (MinedTokenBalanceOf(contract) < amount)
        throw std::runtime_error("ERC20 HTLC contract is not funded");
    return std::nullopt;
}

bool ERC20Account::TransactionSucceeded(const std::string& hash)
{
    RequireConnection(kNotConnected);
    const auto receipt = Observer()->SendRequest<web3::TransactionReceipt, web3::RequestTransactionReceipt>(hash);
    if (!receipt.succeeded)
        return false;
    // The deploy creates, fund and send call the token; every other call is a payout, which
    // counts by the tokens it moved: a call of a contract that is gone succeeds without a log,
    // and the first form logs a payout whose transfer failed, or that found nothing to move.
    if (receipt.to.empty() || SameHex(receipt.to, m_tokenAddress))
        return true;
    return PayoutMoved(receipt, receipt.to);
}

bool ERC20Account::PayoutMoved(const web3::TransactionReceipt& receipt, const std::string& contract)
{
    if (!ethereum::LoggedHtlcPayout(receipt, contract))
        return false;
    const std::string from = AddressTopic(contract);
    const auto moved = [&](const std::optional<std::string>& payee, const std::optional<uint256_t>& amount) {
        return std::any_of(receipt.logs.begin(), receipt.logs.end(), [&](const web3::ReceiptLog& log) {
            return SameHex(log.address, m_tokenAddress) && log.topics.size() == 3 && log.topics[0] == kTransferTopic
                && SameHex(log.topics[1], from) && (!payee || SameHex(log.topics[2], AddressTopic(*payee)))
                && (amount ? uint256_t(log.data) == *amount : uint256_t(log.data) != 0);
        });
    };
    const std::string code = Observer()->SendRequest<std::string, web3::RequestCodeAt>(contract);
    const auto terms = ethereum::ReadDeployedErc20HtlcTerms(code);
    if (!terms) {
        // Gone: under the older rules this payout self-destructed it, the only call of it that
        // logs; the first form's transfer of its whole amount may have failed unnoticed.
        return utils::StdStringToLower(code) == "0x" && moved(std::nullopt, std::nullopt);
    }
    if (!SameHex(terms->tokenAddress, m_tokenAddress))
        return false;
    // It keeps its code (today's rules): the transfer to the payee of the payout it logged, of
    // the whole amount.
    const bool redeem = ethereum::LoggedHtlcRedeem(receipt, contract);
    const QString& payee = redeem ? terms->data.redeem_address : terms->data.refund_address;
    return moved("0x" + payee.toStdString(), uint256_t("0x" + terms->data.amount->toStdString()));
}

std::future<bool> ERC20Account::VerifyFundTransaction(
    const std::string& hash, const std::string& contractAddress, const std::string& amount)
{
    return Submit([this, hash, contractAddress, amount] { return FundedBy(hash, contractAddress, amount); });
}

bool ERC20Account::FundedBy(const std::string& hash, const std::string& contractAddress, const std::string& amountText)
{
    RequireConnection(kNotConnected);
    const dev::Address contract = StrictAddress(contractAddress);
    const auto expected = BaseUnits(amountText);
    if (!expected || *expected == 0)
        throw std::invalid_argument("amount is not a number");
    const auto transaction
        = Observer()->SendRequest<web3::EthGetTransactionByHash, web3::RequestTransactionByHash>(hash);
    std::string to;
    uint256_t amount;
    if (!ExtractAddressAndAmountFromTransfer(transaction, to, amount) || dev::toAddress(to) != contract
        || amount != *expected)
        return false;
    if (transaction.blockNumber.empty()
        || !Observer()->SendRequest<web3::TransactionReceipt, web3::RequestTransactionReceipt>(hash).succeeded)
        return false;
    // The HTLC must be there to pay: tokens sent to one that self-destructed (the first form
    // does after a payout whose transfer failed) can never be moved again.
    return DeployedHtlcAmount(contract) == *expected && MinedTokenBalanceOf(contract) >= *expected;
}

// Reading transactions back

bool ERC20Account::ExtractHtlcConstructionData(
    const web3::EthGetTransactionByHash& transaction, core::api::HtlcConstructionData& data) const
{
    const auto terms = ethereum::ReadErc20HtlcTerms(transaction.input);
    if (!terms || !SameHex(terms->tokenAddress, m_tokenAddress))
        return false;
    data = terms->data;
    return true;
}


bool ERC20Account::ExtractAddressAndAmountFromTransfer(
    const web3::EthGetTransactionByHash& transaction, std::string& to, uint256_t& amount) const
{
    // Only a transfer on this very token moves this token.
    if (utils::StdStringToLower(transaction.to) != utils::StdStringToLower(m_tokenAddress))
        return false;
    const auto call = erc20calls::ReadTransfer(transaction.input);
    if (!call)
        return false;
    to = dev::toHex(call->to.begin(), call->to.end(), "0x");
    amount = call->amount;
    return true;
}

} // namespace kalvren
