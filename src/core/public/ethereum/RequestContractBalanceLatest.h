#pragma once

#include "common/Numbers.h"
#include "ethereum/Web3Request.h"

#include <string>

namespace kalvren::web3 {

// "eth_call" of a contract against the latest block: the number the call returns, such as a
// token balance that mined transactions alone account for.
class RequestContractBalanceLatest final : public Web3Request<uint256_t> {
public:
    RequestContractBalanceLatest(const std::string& contractAddress, const std::string& callData);

protected:
    uint256_t ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
