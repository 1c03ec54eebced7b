#include "electrum/RequestTransactionMerkle.h"

#include <nlohmann/json.hpp>

RequestTransactionMerkle::RequestTransactionMerkle(const std::string& transactionHash, std::int64_t height)
    : ElectrumRequest(QStringLiteral("blockchain.transaction.get_merkle"),
          { QString::fromStdString(transactionHash), QString::number(height) })
{
}

std::optional<RequestTransactionMerkle::ResultType> RequestTransactionMerkle::ReadResult(const nlohmann::json& result)
{
    if (!result.is_object() || !result.contains("block_height") || !result.contains("merkle") || !result.contains("pos"))
        return std::nullopt;
    ResultType proof;
    proof.block_height = result.at("block_height").get<std::int64_t>();
    proof.merkle = result.at("merkle").get<std::vector<std::string>>();
    proof.pos = result.at("pos").get<std::int64_t>();
    return proof;
}
