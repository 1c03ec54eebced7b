#include "currency/CurrencyUnit.h"

#include "common/JsonReader.h"
#include "common/Log.h"
#include "currency/CurrencyCatalogue.h"

#include <nlohmann/json.hpp>

namespace kalvren::core::api {

bool operator==(const CurrencyUnit& left, const CurrencyUnit& right)
{
    if (left.name != right.name || left.asset_name != right.asset_name || left.code != right.code
        || left.decimals != right.decimals || left.scale != right.scale
        || left.unconfirmed_timeout_minutes != right.unconfirmed_timeout_minutes)
        return false;
    if (!left.parent || !right.parent)
        return !left.parent && !right.parent;
    return *left.parent == *right.parent;
}

void to_json(nlohmann::json& json, const CurrencyUnit& unit)
{
    json["code"] = unit.code.toStdString();
}

void ReadJson(const common::JsonReader& in, CurrencyUnit& unit)
{
    if (!in.IsObject())
        return;
    in.With("code", [&unit](const common::JsonReader& code) {
        const auto text = code.Text();
        if (const CurrencyUnit* found = GetCurrencyUnitFromCode(text)) {
            unit = *found;
            return;
        }
        if (code.IsStrict())
            code.Fail("unknown value");
        // Callers expect a usable unit afterwards; "no currency" is the only safe one.
        KLOG(kalvren::log::Common, kalvren::log::warning) << "unknown currency code \"" << text << "\", using none";
        unit = CurrencyUnit();
    });
}

void from_json(const nlohmann::json& json, CurrencyUnit& unit)
{
    common::ReadLeniently(json, unit);
}

} // namespace kalvren::core::api
