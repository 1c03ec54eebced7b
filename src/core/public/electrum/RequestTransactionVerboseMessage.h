#pragma once

#include "electrum/ElectrumRequest.h"
#include "electrum/TransactionVerbose.h"

#include <string>

namespace kalvren::core {
class Error;
} // namespace kalvren::core

// "blockchain.transaction.get" with verbose output: one transaction, by its hash (hex).
class RequestTransactionVerboseMessage final
    : public kalvren::electrum::ElectrumRequest<kalvren::electrum::transaction_verbose::TransactionVerbose> {
public:
    explicit RequestTransactionVerboseMessage(const std::string& transactionHash);

protected:
    std::optional<ResultType> ReadResult(const nlohmann::json& result) override;
};

namespace kalvren::electrum {

// Whether `error`, thrown by a RequestTransactionVerboseMessage, is the server's word that its
// node knows no such transaction, in a block or in its mempool: "No such mempool or blockchain
// transaction" from bitcoind, "Transaction not found" from others. A request that went
// unanswered (3 "timeout") tells nothing.
bool IsUnknownTransaction(const core::Error& error);

} // namespace kalvren::electrum
