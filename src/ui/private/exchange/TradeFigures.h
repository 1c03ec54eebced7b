#pragma once

#include "currency/Balance.h"
#include "currency/ChainKinds.h"
#include "currency/CurrencyUnit.h"

#include <QString>

#include <optional>

// The numbers the trade page writes into its fields and labels.
namespace kalvren::exchange {

// The amount of the get currency worth `spendText` of the spend currency at the two last
// prices (in the same money), with at most `digits` places after the point and trailing zeros
// cut. Nothing when the spend text is no decimal number or the result would not be a finite
// number that is not negative: a get price of 0 gives no amount, never "inf" or "nan".
std::optional<QString> GetAmountAtPrices(const QString& spendText, double spendPrice, double getPrice, int digits);

// An account's balance as the trade page shows it, with its code, in whole coins cut down to the
// places every screen shows a balance with (wallet::kShownBalanceDigits): a Bitcoin account's
// confirmed and unconfirmed amounts together, an Ether or token account's unconfirmed amount
// alone. "0" for a unit without a scale.
QString BalanceText(const core::api::Balance& balance, core::chains::AccountKind kind, const core::api::CurrencyUnit& unit);

} // namespace kalvren::exchange
