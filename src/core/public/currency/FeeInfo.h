#pragma once

#include "currency/CurrencyUnit.h"
#include "common/Numbers.h"

#include <QMetaType>

#include <string>

namespace kalvren::core {

// An account's current network fees: the currency they belong to and six amounts in the base
// units of the chain that pays them (a token's fees are paid in Ether). A default record holds
// the null unit and zero fees.
class FeeInfo {
public:
    void SetCurrencyUnit(const api::CurrencyUnit& unit) { m_unit = unit; }
    const api::CurrencyUnit& GetCurrencyUnit() const { return m_unit; }

    // The network's estimate the others derive from: the fee rate for Bitcoin, the gas price
    // for Ether and tokens.
    void SetEstimateFee(const uint256_t& fee) { m_estimateFee = fee; }
    const uint256_t& GetEstimateFee() const { return m_estimateFee; }
    std::string EstimateFeeToString(int digits) const { return ValueToString(m_estimateFee, digits); }

    void SetDeployFee(const uint256_t& fee) { m_deployFee = fee; }
    const uint256_t& GetDeployFee() const { return m_deployFee; }
    std::string DeployFeeToString(int digits) const { return ValueToString(m_deployFee, digits); }

    void SetFundFee(const uint256_t& fee) { m_fundFee = fee; }
    const uint256_t& GetFundFee() const { return m_fundFee; }
    std::string FundFeeToString(int digits) const { return ValueToString(m_fundFee, digits); }

    void SetRefundFee(const uint256_t& fee) { m_refundFee = fee; }
    const uint256_t& GetRefundFee() const { return m_refundFee; }
    std::string RefundFeeToString(int digits) const { return ValueToString(m_refundFee, digits); }

    void SetRedeemFee(const uint256_t& fee) { m_redeemFee = fee; }
    const uint256_t& GetRedeemFee() const { return m_redeemFee; }
    std::string RedeemFeeToString(int digits) const { return ValueToString(m_redeemFee, digits); }

    // The fee of a plain transfer.
    void SetStandardTxFee(const uint256_t& fee) { m_standardTxFee = fee; }
    const uint256_t& GetStandardTxFee() const { return m_standardTxFee; }
    std::string StandardTxFeeToString(int digits) const { return ValueToString(m_standardTxFee, digits); }

    // `value` in whole coins of the paying currency (the unit's parent when it has one), with
    // `digits` places after the point or, when negative, that currency's decimals. A record
    // without a currency gives "0".
    std::string ValueToString(const uint256_t& value, int digits) const;

private:
    api::CurrencyUnit m_unit;
    uint256_t m_estimateFee = 0;
    uint256_t m_deployFee = 0;
    uint256_t m_fundFee = 0;
    uint256_t m_refundFee = 0;
    uint256_t m_redeemFee = 0;
    uint256_t m_standardTxFee = 0;
};

} // namespace kalvren::core

Q_DECLARE_METATYPE(kalvren::core::FeeInfo)
