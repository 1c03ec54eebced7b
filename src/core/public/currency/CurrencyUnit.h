#pragma once

#include "common/JsonReaderFwd.h"
#include "common/Numbers.h"

#include <QMetaType>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace kalvren::core::api {

// One currency. A default-constructed unit is the null unit: it stands for "no currency yet"
// and has texts "null", no decimals and a scale of 0.
struct CurrencyUnit {
    // Shown on the account card ("Bitcoin").
    QString name = QStringLiteral("null");
    // The name by which an order's asset refers to the currency.
    QString asset_name = QStringLiteral("null");
    // The key of lookups, of the JSON form and of the chain table (BTC).
    QString code = QStringLiteral("null");
    std::int32_t decimals = 0;
    // Base units in one whole coin: 10 to the power `decimals`.
    uint256_t scale = 0;
    // How long a swap step's transaction may stay unconfirmed before the step is tried again.
    std::int64_t unconfirmed_timeout_minutes = 0;
    // For a token, the catalogue entry of the chain it lives on; null for a chain's own coin.
    const CurrencyUnit* parent = nullptr;
};

// Equal when every member is equal, the parent units compared the same way up the chain (both
// absent, or both present and equal); there is no inequality operator.
bool operator==(const CurrencyUnit& left, const CurrencyUnit& right);

// A unit is stored as {"code": <its code>}.
void to_json(nlohmann::json& json, const CurrencyUnit& unit);
// Replaces `unit` with the catalogue entry named by "code" (the null unit for "null" and for a
// code the catalogue does not hold); a value without "code" leaves `unit` as it is. A "code"
// that is not a string raises the JSON library's type error.
void from_json(const nlohmann::json& json, CurrencyUnit& unit);
// The reading of from_json, leniently or strictly as `in` reads (see common::JsonReader).
void ReadJson(const common::JsonReader& in, CurrencyUnit& unit);

} // namespace kalvren::core::api

Q_DECLARE_METATYPE(kalvren::core::api::CurrencyUnit)
