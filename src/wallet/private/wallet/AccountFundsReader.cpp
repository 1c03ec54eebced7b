#include "wallet/AccountFundsReader.h"

#include "wallet/AccountKinds.h"

#include "common/Clock.h"
#include "common/HexText.h"
#include "common/Log.h"
#include "network/Error.h"
#include "swaps/Communication.h"

#include <exception>
#include <future>
#include <string>
#include <utility>

namespace kalvren::wallet {
namespace {

using core::api::Account;
using orderservice::order::Order;

constexpr auto kAccountFundsReaderLog = log::Swaps;

// Stand-ins of the terms: any well-formed text prices the transactions the same. The HTLC
// accepts lower-case hex only.
const std::string kStandInIdentity(40, 'f');
const std::string kStandInSecretHash(64, 'e');
const std::string kStandInSecret = "0x" + std::string(64, 'd');
const std::string kStandInFundingTxId(64, 'c');
constexpr int kStandInFundingVout = 1;

} // namespace

BitcoinSwapSteps StepsForBitcoin(Role role, bool bitcoinIsAlpha)
{
    const bool alpha = bitcoinIsAlpha;
    switch (role) {
    case Role::Taker:
        return alpha ? BitcoinSwapSteps { alpha, true, true, true } : BitcoinSwapSteps { alpha, false, false, true };
    case Role::Maker:
        return alpha ? BitcoinSwapSteps { alpha, false, false, true } : BitcoinSwapSteps { alpha, true, true, false };
    }
    return BitcoinSwapSteps { alpha };
}

namespace {

// Sets the fund fee of `fees` by building the steps of StepsForBitcoin on stand-in terms; a
// failed build throws.
void PriceBitcoinSteps(Role role, const Order& order, BitcoinAccount& bitcoin, core::FeeInfo& fees)
{
    const bool alpha = bitcoin.GetCurrencyUnit().asset_name.toStdString() == order.alpha_asset.name;
    const BitcoinSwapSteps steps = StepsForBitcoin(role, alpha);
    if (!steps.fund && !steps.refund && !steps.redeem)
        return;

    // The lock times a swap made now would get.
    const peertopeer::Communication terms;
    const std::int64_t expiry = common::Clock::NowSecs()
        + (alpha ? terms.alpha_timelock_duration_secs : terms.beta_timelock_duration_secs);
    const std::string& amount = alpha ? order.alpha_asset.nominal_amount : order.beta_asset.nominal_amount;
    const core::api::HtlcConstructionData data(
        kStandInIdentity, kStandInIdentity, common::IntToHex(expiry, 4, false), kStandInSecretHash);
    const auto lockTime = static_cast<std::uint32_t>(expiry);

    // The builds are asked side by side: on a slow link each costs round trips of its own.
    std::future<std::string> address;
    if (steps.fund)
        address = bitcoin.GetHtlcLocationAddress(data);
    const std::string script = (steps.refund || steps.redeem) ? bitcoin.GetHtlcContractCode(data) : std::string();
    std::future<BitcoinAccount::TransactionData> refund;
    if (steps.refund)
        refund = bitcoin.BuildTransactionForRefund(kStandInFundingTxId, kStandInFundingVout, script, amount, lockTime);
    std::future<BitcoinAccount::TransactionData> redeem;
    if (steps.redeem) {
        redeem = bitcoin.BuildTransactionForRedeem(
            kStandInFundingTxId, kStandInFundingVout, script, amount, lockTime, kStandInSecret);
    }
    if (steps.fund)
        fees.SetFundFee(bitcoin.BuildTransactionForFund(amount, address.get()).get().fee);
    if (refund.valid())
        refund.get();
    if (redeem.valid())
        redeem.get();
}

} // namespace

AccountFundsReader::AccountFundsReader(std::vector<Account*> accounts)
    : m_accounts(std::move(accounts))
{
}

std::vector<core::api::CurrencyUnit> AccountFundsReader::Units() const
{
    std::vector<core::api::CurrencyUnit> units;
    for (const Account* account : m_accounts)
        units.push_back(account->GetCurrencyUnit());
    return units;
}

std::optional<AccountFunds> AccountFundsReader::operator()(
    Role role, const Order& order, const core::api::CurrencyUnit& unit) const
{
    for (Account* account : m_accounts) {
        if (account->GetCurrencyUnit().code != unit.code)
            continue;
        AccountFunds funds;
        if (!GetBalanceAndFeeInfo(role, order, account, funds.balance, funds.fees))
            return std::nullopt;
        return funds;
    }
    return std::nullopt;
}

bool AccountFundsReader::GetBalanceAndFeeInfo(
    Role role, const Order& order, Account* account, core::api::Balance& balance, core::FeeInfo& fees) const
{
    try {
        // The balance is asked while the fees are worked out: on a slow link that is a round trip
        // less for every side a swap-ability check looks at.
        std::future<core::api::Balance> balanceAnswer = account->UpdateBalance();
        const auto fetchFees = [&](EthereumAccount& ether) {
            fees = ether.UpdateNetworkFee().get();
            return true;
        };
        const auto priceSteps = [&](BitcoinAccount& bitcoin) {
            PriceBitcoinSteps(role, order, bitcoin, fees);
            return true;
        };
        const bool feesRead = kinds::VisitAccount(*account, priceSteps, fetchFees, fetchFees);
        balance = balanceAnswer.get();
        return feesRead;
    } catch (const core::Error& e) {
        // Work given up at a stop is no fault: the check simply has no answer.
        const auto level = e.kind == core::Error::Kind::Abandoned ? log::info : log::error;
        KLOG(kAccountFundsReaderLog, level) << "Got error in GetBalanceAndFeeInfo: " << e.message;
    } catch (const std::exception& e) {
        KLOG(kAccountFundsReaderLog, log::error) << "Got exception in GetBalanceAndFeeInfo: " << e.what();
    } catch (...) {
        KLOG(kAccountFundsReaderLog, log::error) << "Got unknown exception in Wallet::GetBalanceAndFeeInfo";
    }
    return false;
}

bool AccountFundsReader::GetFeeInfoForBtc(Role role, const Order& order, Account* account, core::FeeInfo& fees) const
{
    if (!account)
        return false;
    const auto notBitcoin = [](const EthereumAccount&) { return false; };
    const auto priceSteps = [&](BitcoinAccount& bitcoin) {
        PriceBitcoinSteps(role, order, bitcoin, fees);
        return true;
    };
    return kinds::VisitAccount(*account, priceSteps, notBitcoin, notBitcoin);
}

} // namespace kalvren::wallet
