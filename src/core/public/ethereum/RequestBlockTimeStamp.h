#pragma once

#include "common/Numbers.h"
#include "ethereum/Web3Request.h"

namespace kalvren::web3 {

// "eth_getBlockByNumber" without the transactions: the time stamp (Unix seconds) of one block.
// Fails with error 4 "Block not found" when the node has no such block.
class RequestBlockTimeStamp final : public Web3Request<uint128_t> {
public:
    explicit RequestBlockTimeStamp(const uint128_t& blockNumber);

protected:
    uint128_t ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
