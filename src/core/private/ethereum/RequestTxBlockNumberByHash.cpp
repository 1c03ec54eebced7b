#include "ethereum/RequestTxBlockNumberByHash.h"

#include "ethereum/Quantity.h"

namespace kalvren::web3 {

RequestTxBlockNumberByHash::RequestTxBlockNumberByHash(const std::string& transactionHash)
    : Web3Request(QStringLiteral("eth_getTransactionByHash"), { QString::fromStdString(transactionHash) })
{
}

uint128_t RequestTxBlockNumberByHash::ReadResult(const nlohmann::json& result) const
{
    if (result.is_null())
        return 0;
    const auto& blockNumber = result.at("blockNumber");
    if (blockNumber.is_null())
        return 0;
    return ReadQuantity<uint128_t>(blockNumber);
}

} // namespace kalvren::web3
