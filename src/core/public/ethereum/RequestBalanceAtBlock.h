#pragma once

#include "common/Numbers.h"
#include "ethereum/Web3Request.h"

#include <string>

namespace kalvren::web3 {

// "eth_getBalance" at block `block`: an address's balance in wei once that block was applied.
// A node that keeps no state that old fails the request.
class RequestBalanceAtBlock final : public Web3Request<uint256_t> {
public:
    RequestBalanceAtBlock(const std::string& address, const uint128_t& block);

protected:
    uint256_t ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
