#pragma once

#include "common/Numbers.h"
#include "ethereum/Web3Request.h"

#include <string>

namespace kalvren::web3 {

// "eth_call" of a contract against the pending state: the number the call returns, such as
// a token balance.
class RequestContractBalancePending final : public Web3Request<uint256_t> {
public:
    RequestContractBalancePending(const std::string& contractAddress, const std::string& callData);

protected:
    uint256_t ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
