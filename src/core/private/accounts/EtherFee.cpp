#include "accounts/EtherFee.h"

#include "accounts/EthereumAccount.h"
#include "common/Decimal.h"

#include <boost/multiprecision/cpp_int.hpp>

namespace kalvren {

uint256_t EstimateGasPrice(const uint256_t& nodeGasPrice, bool testnet)
{
    // Widened from the double itself, every digit of it, not from the text "1.2".
    const float100_t factor = testnet ? float100_t(3.0) : float100_t(1.2);
    const float100_t product = boost::multiprecision::ceil(float100_t(nodeGasPrice) * factor);
    // The decimal type's zero has no exponent the conversion can negate.
    return product.is_zero() ? uint256_t(0) : uint256_t(product);
}

core::FeeInfo EtherFeeInfo(const uint256_t& estimate, const core::api::CurrencyUnit& unit)
{
    core::FeeInfo fee;
    fee.SetCurrencyUnit(unit);
    fee.SetEstimateFee(estimate);
    fee.SetFundFee(estimate * EthereumAccount::EtherFundGas);
    fee.SetRefundFee(estimate * EthereumAccount::EtherRefundGas);
    fee.SetRedeemFee(estimate * EthereumAccount::EtherRedeemGas);
    fee.SetStandardTxFee(estimate * EthereumAccount::EtherStandardTxGas);
    return fee;
}

} // namespace kalvren
