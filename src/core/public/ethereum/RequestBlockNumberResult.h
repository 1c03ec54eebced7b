#pragma once

#include "common/Numbers.h"
#include "ethereum/Web3Request.h"

namespace kalvren::web3 {

// "eth_blockNumber": the number of the node's newest block.
class RequestBlockNumberResult final : public Web3Request<uint128_t> {
public:
    RequestBlockNumberResult();

protected:
    uint128_t ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
