#pragma once

#include "ethereum/Web3Request.h"

#include <string>

namespace kalvren::web3 {

// "eth_getTransactionReceipt", for whether a mined transaction succeeded: true for status 1,
// false for a reverted one (status 0), which must never count as done. Fails with error 4
// "Transaction receipt not found" (kind NoReceipt) while the transaction is not mined.
class RequestReceiptStatus final : public Web3Request<bool> {
public:
    explicit RequestReceiptStatus(const std::string& transactionHash);

protected:
    bool ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
