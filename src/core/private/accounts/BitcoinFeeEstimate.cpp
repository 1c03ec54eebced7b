#include "accounts/BitcoinFeeEstimate.h"

#include "common/Decimal.h"
#include "common/Log.h"
#include "currency/AmountText.h"

#include <limits>
#include <stdexcept>

namespace kalvren {
namespace {

// Bitcoin Core's default minimum relay rate, 1000 satoshi per 1000 virtual bytes, in the
// server's unit: what every node relays when the server has no estimate.
const char* const kMinimumRelayRate = "0.00001";

// The fund and the spend factors are the doubles nearest 0.235 and 0.325, carried into the
// decimal type exactly: the truncated fees depend on those last digits.
const float100_t kFundFactor(0.235);
const float100_t kSpendFactor(0.325);

constexpr std::uint64_t kMaxFeeValue = std::numeric_limits<std::uint64_t>::max();

uint256_t Truncated(const float100_t& value) { return value.convert_to<uint256_t>(); }

} // namespace

core::FeeInfo FeeInfoFromEstimate(const std::string& estimate, const core::api::CurrencyUnit& unit)
{
    float100_t rate;
    bool parsed = true;
    try {
        rate = float100_t(estimate);
    } catch (const std::exception& error) {
        parsed = false;
        KLOG(log::Accounts, log::debug) << "Fee estimate " << estimate << " not read: " << error.what();
    }
    // Servers answer -1 without an estimate; zero or another negative is no usable rate either.
    if (!parsed || !(rate > 0)) {
        KLOG(log::Accounts, log::warning) << "The server has no fee estimate (" << estimate
                                          << "): the minimum relay rate of " << kMinimumRelayRate << " BTC is used";
        rate = float100_t(kMinimumRelayRate);
    }
    const float100_t multiplied = rate * 1;
    const float100_t scale(unit.scale);

    core::FeeInfo fee;
    fee.SetCurrencyUnit(unit);
    fee.SetEstimateFee(Truncated(multiplied * scale));
    fee.SetFundFee(Truncated(multiplied * kFundFactor * scale));
    fee.SetRefundFee(Truncated(multiplied * kSpendFactor * scale));
    fee.SetRedeemFee(Truncated(multiplied * kSpendFactor * scale));
    fee.SetStandardTxFee(Truncated(multiplied * kSpendFactor * scale));

    KLOG(log::Accounts, log::verbose) << "Estimate fee: " << core::FormatDecimal(rate, unit.decimals) << " BTC";
    KLOG(log::Accounts, log::verbose) << "Multiplied estimate fee: " << fee.EstimateFeeToString(-1) << " BTC";
    KLOG(log::Accounts, log::verbose) << "Deploy fee:" << fee.DeployFeeToString(-1) << " BTC";
    KLOG(log::Accounts, log::verbose) << "Fund fee:" << fee.FundFeeToString(-1) << " BTC";
    KLOG(log::Accounts, log::verbose) << "Refund fee:" << fee.RefundFeeToString(-1) << " BTC";
    KLOG(log::Accounts, log::verbose) << "Redeem fee:" << fee.RedeemFeeToString(-1) << " BTC";
    KLOG(log::Accounts, log::verbose) << "StandardTx fee:" << fee.StandardTxFeeToString(-1) << " BTC";
    return fee;
}

std::uint64_t FeeRateOf(const core::FeeInfo& fee)
{
    const uint256_t& rate = fee.GetEstimateFee();
    return rate > kMaxFeeValue ? kMaxFeeValue : rate.convert_to<std::uint64_t>();
}

std::uint64_t FeeFor(std::size_t virtualSize, std::uint64_t ratePerKilobyte)
{
    const unsigned __int128 fee = (static_cast<unsigned __int128>(virtualSize) * ratePerKilobyte + 999) / 1000;
    return fee > kMaxFeeValue ? kMaxFeeValue : static_cast<std::uint64_t>(fee);
}

} // namespace kalvren
