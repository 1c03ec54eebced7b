#pragma once

#include "electrum/ElectrumRequest.h"
#include "electrum/TransactionMerkle.h"

#include <cstdint>
#include <string>

// "blockchain.transaction.get_merkle": the proof of a transaction (its hash, hex) in the block
// at `height`, where the server's history placed it. A result that is not an object, or lacks
// one of the three members, settles nothing; a member of the wrong type settles the request
// with error 2.
class RequestTransactionMerkle final : public kalvren::electrum::ElectrumRequest<kalvren::electrum::TransactionMerkle> {
public:
    RequestTransactionMerkle(const std::string& transactionHash, std::int64_t height);

protected:
    std::optional<ResultType> ReadResult(const nlohmann::json& result) override;
};
