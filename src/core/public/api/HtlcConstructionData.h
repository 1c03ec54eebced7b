#pragma once

#include <QMetaType>
#include <QString>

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

} // namespace kalvren::core::api

Q_DECLARE_METATYPE(kalvren::core::api::HtlcConstructionData)
