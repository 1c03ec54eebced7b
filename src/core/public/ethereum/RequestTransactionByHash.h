#pragma once

#include "ethereum/EthGetTransactionByHash.h"
#include "ethereum/Web3Request.h"

#include <string>

namespace kalvren::web3 {

// "eth_getTransactionByHash": the whole transaction. A hash the node does not know fails with
// error 4 "Transaction not found" of kind UnknownTransaction, which the swap processor takes as
// a transaction gone from the node.
class RequestTransactionByHash final : public Web3Request<EthGetTransactionByHash> {
public:
    explicit RequestTransactionByHash(const std::string& transactionHash);

protected:
    EthGetTransactionByHash ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
