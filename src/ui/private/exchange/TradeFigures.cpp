#include "exchange/TradeFigures.h"

#include "currency/AmountText.h"
#include "wallet/ShownBalance.h"

#include <boost/multiprecision/number.hpp>

#include <cmath>

namespace kalvren::exchange {

std::optional<QString> GetAmountAtPrices(const QString& spendText, double spendPrice, double getPrice, int digits)
{
    const auto spend = core::ParseDecimal(spendText.toStdString());
    // A price of 0 (or none that is a finite positive number) prices nothing.
    if (!spend || !std::isfinite(spendPrice) || !std::isfinite(getPrice) || spendPrice < 0 || getPrice <= 0)
        return std::nullopt;
    const float100_t amount = *spend * float100_t(spendPrice) / float100_t(getPrice);
    if (!boost::multiprecision::isfinite(amount) || amount < 0)
        return std::nullopt;
    return QString::fromStdString(core::FormatDecimal(amount, digits));
}

QString BalanceText(const core::api::Balance& balance, core::chains::AccountKind kind, const core::api::CurrencyUnit& unit)
{
    if (unit.scale == 0)
        return QStringLiteral("0");
    const std::optional<float100_t> value = wallet::ShownBalance(balance, kind);
    if (!value)
        return QStringLiteral("0");
    return QString::fromStdString(core::FormatDecimalDown(*value / float100_t(unit.scale), wallet::kShownBalanceDigits))
        + QLatin1Char(' ') + unit.code;
}

} // namespace kalvren::exchange
