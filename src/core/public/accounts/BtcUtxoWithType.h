#pragma once

#include "bitcoin/TxoutType.h"

#include <QMetaType>

#include <cstdint>
#include <string>
#include <vector>

namespace kalvren {

// One spendable output of the Bitcoin account, with the type of its script.
struct BtcUtxoWithType {
    // The output's index in its transaction.
    std::int64_t tx_pos = 0;
    // In satoshi.
    std::int64_t value = 0;
    // Hex in display order, as Electrum writes it.
    std::string tx_hash;
    // As the server reports it; 0 while unconfirmed.
    std::int64_t height = 0;
    TxoutType type = TxoutType::NONSTANDARD;
};

using UtxoData = std::vector<BtcUtxoWithType>;

} // namespace kalvren

Q_DECLARE_METATYPE(kalvren::UtxoData)
