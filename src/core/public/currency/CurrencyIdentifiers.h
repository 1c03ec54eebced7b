#pragma once

#include "currency/CurrencyUnit.h"

#include <QString>

// Per-currency texts of the screens and the quote sources, chosen by the unit's code. Codes
// without an entry (the token QOV and the null unit among them) give a null QString.
namespace kalvren::core {

// Resource path of the currency's icon (":/res/svg/currencies/BTC.svg").
QString GetCurrencyIcon(const api::CurrencyUnit& unit);
// A style sheet that shows the icon on a transparent background.
QString GetCurrencyIconStyle(const api::CurrencyUnit& unit);
// The currency's name at the primary quote source ("bitcoin").
QString GetCurrencyGeckoId(const api::CurrencyUnit& unit);
// The currency's name at the alternate quote source ("BTC-USD").
QString GetCurrencyYahooId(const api::CurrencyUnit& unit);

} // namespace kalvren::core
