#pragma once

#include "ethereum/Web3Request.h"

#include <string>
#include <vector>

namespace kalvren::web3 {

// One log entry of a receipt, its texts as the node writes them.
struct ReceiptLog {
    std::string address;
    std::vector<std::string> topics;
    std::string data;
};

// What a mined transaction did: whether it succeeded (status 1), the address it called (empty
// for a creation), the block it is in ("0x" and hex digits; empty when the node names none) and
// the logs it left.
struct TransactionReceipt {
    bool succeeded = false;
    std::string to;
    std::string blockNumber;
    std::vector<ReceiptLog> logs;
};

// "eth_getTransactionReceipt" read whole. Fails with error 4 "Transaction receipt not found"
// (kind NoReceipt) while the transaction is not mined.
class RequestTransactionReceipt final : public Web3Request<TransactionReceipt> {
public:
    explicit RequestTransactionReceipt(const std::string& transactionHash);

protected:
    TransactionReceipt ReadResult(const nlohmann::json& result) const override;
};

} // namespace kalvren::web3
