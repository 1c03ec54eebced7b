#pragma once

#include "common/Numbers.h"
#include "ethereum/BlockTag.h"
#include "ethereum/Web3Request.h"

#include <string>

namespace kalvren::web3 {

// "eth_call" of a contract against the state of `tag`: the number the call returns, such as a
// token balance (Pending), or one that mined transactions alone account for (Latest).
class RequestContractBalance final : public Web3Request<uint256_t> {
public:
    RequestContractBalance(const std::string& contractAddress, const std::string& callData, BlockTag tag);

protected:
    uint256_t ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
