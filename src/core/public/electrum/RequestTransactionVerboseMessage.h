#pragma once

#include "electrum/ElectrumRequest.h"
#include "electrum/TransactionVerbose.h"

#include <string>

// "blockchain.transaction.get" with verbose output: one transaction, by its hash (hex). A node
// that knows no such transaction, in a block or in its mempool, fails it with an error of kind
// UnknownTransaction.
class RequestTransactionVerboseMessage final
    : public kalvren::electrum::ElectrumRequest<kalvren::electrum::transaction_verbose::TransactionVerbose> {
public:
    explicit RequestTransactionVerboseMessage(const std::string& transactionHash);

protected:
    std::optional<ResultType> ReadResult(const nlohmann::json& result) override;
};
