#pragma once

#include "accounts/aleth/Address.h"
#include "accounts/aleth/Common.h"

namespace dev::eth {

// 2^256 - 1: marks a number of a skeleton that is not set yet.
inline u256 const Invalid256 = ~u256(0);

// The fields of a transaction before it is signed.
struct TransactionSkeleton {
    bool creation = false; // contract creation; `to` is then ignored
    Address from;
    Address to;
    u256 value;
    bytes data;
    u256 nonce = Invalid256;
    u256 gas = Invalid256;
    u256 gasPrice = Invalid256;
};

} // namespace dev::eth
