#include "exchange/PairNetworkFees.h"

namespace kalvren::exchange {

namespace {

bool IsTokenOf(const core::api::CurrencyUnit& token, const core::api::CurrencyUnit& chain)
{
    return token.parent && *token.parent == chain;
}

// Fees of a token are paid in its chain's currency.
QString FeeCode(const core::api::CurrencyUnit& unit)
{
    return unit.parent ? unit.parent->code : unit.code;
}

FeeLabelText Label(const std::string& amount, const std::string& fullAmount, const QString& code)
{
    return { QString("%1 %2").arg(QString::fromStdString(amount), code),
        QString("%1 %2").arg(QString::fromStdString(fullAmount), code) };
}

} // namespace

PairNetworkFees DescribePairNetworkFees(const core::api::CurrencyUnit& have, const core::api::CurrencyUnit& get,
    const std::map<QString, core::FeeInfo>& latestFees)
{
    const auto haveFees = latestFees.find(have.code);
    const auto getFees = latestFees.find(get.code);
    if (haveFees == latestFees.end() || getFees == latestFees.end())
        return {};
    const core::FeeInfo& h = haveFees->second;
    const core::FeeInfo& g = getFees->second;

    if (IsTokenOf(have, get) || IsTokenOf(get, have)) {
        const uint256_t total = h.GetDeployFee() + h.GetFundFee() + g.GetRedeemFee();
        return { Label(h.ValueToString(total, 8), h.ValueToString(total, -1), FeeCode(have)), {} };
    }
    return { Label(h.FundFeeToString(8), h.FundFeeToString(-1), FeeCode(have)),
        Label(g.RedeemFeeToString(8), g.RedeemFeeToString(-1), FeeCode(get)) };
}

} // namespace kalvren::exchange
