#include "currency/CurrencyCatalogue.h"

#include "currency/Catalogues.h"

namespace kalvren::core {
namespace {

const api::CurrencyUnit* Find(const std::string& text, QString api::CurrencyUnit::*field)
{
    if (text == "null")
        return &catalogue::NullUnit();
    for (const auto& unit : catalogue::Current()) {
        if ((unit.*field).toStdString() == text)
            return &unit;
    }
    return nullptr;
}

} // namespace

const api::CurrencyUnit* GetCurrencyUnitFromCode(const std::string& code)
{
    return Find(code, &api::CurrencyUnit::code);
}

const api::CurrencyUnit* GetCurrencyUnitFromAssetName(const std::string& assetName)
{
    return Find(assetName, &api::CurrencyUnit::asset_name);
}

} // namespace kalvren::core
