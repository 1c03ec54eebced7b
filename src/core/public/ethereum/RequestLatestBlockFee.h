#pragma once

#include "common/Numbers.h"
#include "ethereum/Web3Request.h"

#include <optional>

namespace kalvren::web3 {

// The newest block's number and base fee, what a claim's price follows from block to block.
struct LatestBlockFee {
    uint128_t number = 0;
    // Wei per gas; nothing on a chain without a base fee (rules before London).
    std::optional<uint256_t> baseFee;
};

// "eth_getBlockByNumber" of "latest" without the transactions. Fails with error 4 "Block not
// found" when the node answers none.
class RequestLatestBlockFee final : public Web3Request<LatestBlockFee> {
public:
    RequestLatestBlockFee();

protected:
    LatestBlockFee ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
