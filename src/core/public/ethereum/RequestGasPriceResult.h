#pragma once

#include "common/Numbers.h"
#include "ethereum/Web3Request.h"

namespace kalvren::web3 {

// "eth_gasPrice": the node's gas price in wei.
class RequestGasPriceResult final : public Web3Request<uint256_t> {
public:
    RequestGasPriceResult();

protected:
    uint256_t ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
