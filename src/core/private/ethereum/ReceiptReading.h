#pragma once

#include <nlohmann/json_fwd.hpp>

namespace kalvren::web3 {

// Whether the transaction of a receipt ("result" of "eth_getTransactionReceipt") succeeded: its
// "status" is 1, or 0 for a reverted transaction. A null receipt (the transaction is not mined
// or not known) throws core::Error 4 "Transaction receipt not found" of kind NoReceipt; a receipt
// without a status of 0 or 1 throws std::invalid_argument.
bool ReadReceiptSucceeded(const nlohmann::json& receipt);

} // namespace kalvren::web3
