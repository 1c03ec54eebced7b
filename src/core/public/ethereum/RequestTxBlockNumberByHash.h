#pragma once

#include "common/Numbers.h"
#include "ethereum/Web3Request.h"

#include <string>

namespace kalvren::web3 {

// "eth_getTransactionByHash", for the number of the block that holds the transaction: 0 while
// it is pending and when the node does not know it, as a value and not an error.
class RequestTxBlockNumberByHash final : public Web3Request<uint128_t> {
public:
    explicit RequestTxBlockNumberByHash(const std::string& transactionHash);

protected:
    uint128_t ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
