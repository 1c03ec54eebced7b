#pragma once

#include "ethereum/Web3Request.h"

#include <string>

namespace kalvren::web3 {

// "eth_getTransactionReceipt", for the address ("0x" and 40 hex digits) of the contract that a
// transaction created. Fails with error 4 while the transaction has no receipt ("Transaction
// receipt not found", kind NoReceipt), when it failed ("Transaction failed": a reverted creation
// has no contract, whatever address the receipt names) and when it created none ("No contract
// created"), both of kind NoContract.
class RequestContractAddressByHash final : public Web3Request<std::string> {
public:
    explicit RequestContractAddressByHash(const std::string& transactionHash);

protected:
    std::string ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
