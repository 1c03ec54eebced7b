#pragma once

#include "currency/CurrencyUnit.h"

#include <string>

// Lookups into the currency catalogue of the configured net type. Both return the null unit
// for the text "null", a catalogue entry on an exact, case-sensitive match, and null when
// nothing matches. The pointers stay valid for the whole run.
namespace kalvren::core {

const api::CurrencyUnit* GetCurrencyUnitFromCode(const std::string& code);
const api::CurrencyUnit* GetCurrencyUnitFromAssetName(const std::string& assetName);

} // namespace kalvren::core
