#pragma once

#include "common/Numbers.h"

#include <QMetaType>

namespace kalvren::core::api {

// An account's balance in base units. Bitcoin fills both: the confirmed part, what proofs show
// the account holds, and the unconfirmed rest of the total, never below zero; shown as their sum.
// Ether and token accounts leave `confirmed` at 0 and put the node's pending balance in
// `unconfirmed`, shown alone.
struct Balance {
    uint256_t confirmed = 0;
    int256_t unconfirmed = 0;

    bool operator==(const Balance& other) const
    {
        return confirmed == other.confirmed && unconfirmed == other.unconfirmed;
    }
};

} // namespace kalvren::core::api

Q_DECLARE_METATYPE(kalvren::core::api::Balance)
