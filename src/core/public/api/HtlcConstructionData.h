#pragma once

#include "common/JsonReaderFwd.h"

#include <QMetaType>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace kalvren::core::api {

// The texts that fill an account's HTLC template, named as in the swap record's JSON.
struct HtlcConstructionData {
    HtlcConstructionData() = default;
    HtlcConstructionData(const std::string& refundAddress, const std::string& redeemAddress,
        const std::string& lockTime, const std::string& secretHash)
        : refund_address(QString::fromStdString(refundAddress))
        , redeem_address(QString::fromStdString(redeemAddress))
        , lock_time(QString::fromStdString(lockTime))
        , secret_hash(QString::fromStdString(secretHash))
    {
    }
    HtlcConstructionData(const std::string& refundAddress, const std::string& redeemAddress,
        const std::string& lockTime, const std::string& secretHash, const std::string& tokenAmount)
        : HtlcConstructionData(refundAddress, redeemAddress, lockTime, secretHash)
    {
        amount = QString::fromStdString(tokenAmount);
    }

    QString refund_address;
    QString redeem_address;
    // Lower-case hex, as the swap record writes it.
    QString lock_time;
    QString secret_hash;
    // Set only for token contracts.
    std::optional<QString> amount;
};

// The four texts equal, and the amounts both absent or both present and equal.
bool operator==(const HtlcConstructionData& left, const HtlcConstructionData& right);

// {"refund_address", "redeem_address", "lock_time", "secret_hash"} and "amount" when present.
void to_json(nlohmann::json& json, const HtlcConstructionData& data);
// Replaces the members whose keys are present; a present "amount" makes the amount present. A
// value that is not an object reads nothing; a member that is not a string raises the JSON
// library's type error.
void from_json(const nlohmann::json& json, HtlcConstructionData& data);
// The reading of from_json, leniently or strictly as `in` reads (see common::JsonReader).
void ReadJson(const common::JsonReader& in, HtlcConstructionData& data);

} // namespace kalvren::core::api

Q_DECLARE_METATYPE(kalvren::core::api::HtlcConstructionData)
