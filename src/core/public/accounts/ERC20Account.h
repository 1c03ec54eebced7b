#pragma once

#include "accounts/EthereumAccount.h"

#include <cstdint>
#include <future>
#include <optional>
#include <string>

namespace kalvren::web3 {
struct EthGetTransactionByHash;
} // namespace kalvren::web3

namespace kalvren {

// The account of one ERC20 token: the Ether account's key, address, nonces and observer, with
// the token's balance (balanceOf on the token contract), fees in Ether, transfers and the
// token HTLC. Balance and fee are cached under "Account::ETH::ERC20::Balance" and
// "::NetworkFee".
class ERC20Account : public EthereumAccount {
    Q_OBJECT

public:
    // Gas limits, also the factors of the fee record.
    static constexpr std::uint32_t ERC20DeployGas = 167800;
    static constexpr std::uint32_t ERC20FundGas = 200000;
    static constexpr std::uint32_t ERC20RefundGas = 100000;
    static constexpr std::uint32_t ERC20RedeemGas = 100000;
    // The fee record's standard fee: a plain Ether transfer.
    static constexpr std::uint32_t ERC20StandardTxGas = 21000;
    // The gas limit of a token send.
    static constexpr std::uint32_t ERC20TransferGas = 100000;

    // `tokenAddress` is the token contract as the registry gives it ("0x" and 40 hex digits).
    ERC20Account(const core::api::CurrencyUnit& unit, bool testnet, ethereum::EthereumObserver* observer,
        const std::string& tokenAddress, thread_pool& pool, QObject* parent = nullptr);
    // Waits until none of the account's tasks runs, as the Ether account's end does: its tasks
    // use the token's members.
    ~ERC20Account() override;

    core::chains::AccountKind GetKind() const override { return core::chains::AccountKind::Erc20; }
    // The token's transfers to and from the address, from 30 blocks below the highest stored
    // token transfer on, as the block explorer lists them: stored, announced and returned.
    std::future<core::AddressHistory> UpdateHistory() override;
    // One pass of UpdateHistory over a block range. Throws std::runtime_error "empty contract
    // address" without a token, and an explorer request's core::Error when it fails: then
    // nothing is stored. A database failure is logged, and the explorer rows are then not
    // written, so the next pass covers the range again.
    void UpdateHistoryErc20(const uint128_t& min, const uint128_t& max, core::HistoryDataExtractor& extractor) const;
    const std::string& GetTokenAddress() const { return m_tokenAddress; }

    // The token HTLC filled with `data`, whose amount is 64 hex digits of base units; throws
    // std::runtime_error "Invalid HTLC construction data: <term>" for malformed terms and
    // std::bad_optional_access without an amount.
    std::string GetHtlcContractCode(const core::api::HtlcConstructionData& data) const override;

    // A signed token transfer of `params.amount` whole tokens to `params.destination`, within
    // the token balance; the fee is paid in Ether. Every failure arrives as a result with
    // `error` set; `params` come back as given.
    std::future<SendBuildResult> BuildTransactionForSend(const SendBuildParams& params);

    // The signed creation of the token HTLC filled with `data` (see GetHtlcContractCode). A
    // given nonce or gas price is used; otherwise the account finds them. Failures are the
    // future's exception.
    // A swap that agreed on its code before the current form (`agreedCode`, see
    // HtlcCodeToCreate) deploys it in that form.
    std::future<TransactionData> BuildTransactionForDeploy(const core::api::HtlcConstructionData& data,
        const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice,
        const std::string& agreedCode = std::string());
    // The signed transfer of `amount` whole tokens into the deployed HTLC at `contractAddress`
    // ("0x" and 40 hex digits), within the token balance. Refreshes and announces the fee
    // record every time. The contract must be this token's HTLC for exactly that amount, else
    // std::runtime_error "ERC20 HTLC contract not found" or "ERC20 HTLC contract is for another
    // amount" and nothing is signed. Failures are the future's exception.
    std::future<TransactionData> BuildTransactionForFund(const std::string& amount, const std::string& contractAddress,
        const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice);

    // The recipient ("0x" and 40 lower-case digits) and amount of a transfer of this account's
    // token; false for a call of another contract or another function (approve, say) and for
    // malformed input, leaving both outputs untouched.
    bool ExtractAddressAndAmountFromTransfer(
        const web3::EthGetTransactionByHash& transaction, std::string& to, uint256_t& amount) const;

    // The terms read back from a token HTLC deploy's code (its input): false, and `data`
    // untouched, unless it is the token HTLC filled with well-formed terms for this token.
    bool ExtractHtlcConstructionData(
        const web3::EthGetTransactionByHash& transaction, core::api::HtlcConstructionData& data) const;

    // Whether `hash` funded the HTLC at `contractAddress` with `amount` whole tokens: a mined
    // and succeeded transfer call of this account's token, to that contract, of exactly that
    // amount, and the contract is this token's HTLC (its code is there) for that amount and
    // holds at least that much in the latest block. An approval,
    // another token's transfer, a reverted or unmined transaction is no funding. Failures of
    // the node requests are the future's exception.
    std::future<bool> VerifyFundTransaction(
        const std::string& hash, const std::string& contractAddress, const std::string& amount);

protected:
    // The token HTLC reports success even when its token transfer moved nothing, and is gone
    // afterwards, so tokens funded later would be stuck: before a redeem or refund the contract
    // must still be this token's HTLC and hold its whole amount in the latest block. Throws
    // std::runtime_error "ERC20 HTLC contract not found" or "ERC20 HTLC contract is not funded"
    // otherwise. The fee, in Ether, is not weighed against the tokens: nothing is returned.
    std::optional<uint256_t> CheckBeforePayout(const std::string& contractAddress) override;
    // Status 1, and for a payout (a call of any contract but the token) what PayoutMoved counts
    // of the contract called.
    bool TransactionSucceeded(const std::string& hash) override;
    // The HTLC `contract` logged "redeemed" or "refunded" and the token logged the transfer out
    // of it: of its whole amount to the payee of the payout it logged (the redeemer, or the
    // refund address) while the contract keeps its code (today's rules), of any tokens once it
    // is gone (self-destructed by this, its only payout, under the older).
    bool PayoutMoved(const web3::TransactionReceipt& receipt, const std::string& contract) override;
    std::string HtlcCodeToCreate(
        const core::api::HtlcConstructionData& data, const std::string& agreedCode) const override;

    core::api::Balance BalanceTask() override;
    core::FeeInfo NetworkFeeTask() override;

private:
    SendBuildResult TokenSendTask(const SendBuildParams& params);
    TransactionData DeployTask(const core::api::HtlcConstructionData& data, const std::optional<uint256_t>& nonce,
        const std::optional<uint256_t>& gasPrice, const std::string& agreedCode);
    TransactionData FundTask(const std::string& amountText, const std::string& contractAddress,
        const std::optional<uint256_t>& nonce, const std::optional<uint256_t>& gasPrice);
    // The amount text in base units; nothing for a text that is no plain decimal number.
    std::optional<uint256_t> BaseUnits(const std::string& amountText) const;
    uint256_t MinedTokenBalanceOf(const dev::Address& holder) const;
    // The amount in base units of this token's HTLC deployed at `contract` (either form);
    // nothing for any other code or none. HtlcAmount throws std::runtime_error "ERC20 HTLC
    // contract not found" instead.
    std::optional<uint256_t> DeployedHtlcAmount(const dev::Address& contract) const;
    uint256_t HtlcAmount(const dev::Address& contract) const;
    bool FundedBy(const std::string& hash, const std::string& contractAddress, const std::string& amountText);
    std::string TokenCacheKey(const char* name) const;

    const std::string m_tokenAddress;
};

} // namespace kalvren
