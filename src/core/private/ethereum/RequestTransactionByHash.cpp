#include "ethereum/RequestTransactionByHash.h"

namespace kalvren::web3 {

RequestTransactionByHash::RequestTransactionByHash(const std::string& transactionHash)
    : Web3Request(QStringLiteral("eth_getTransactionByHash"), { QString::fromStdString(transactionHash) })
{
}

EthGetTransactionByHash RequestTransactionByHash::ReadResult(const nlohmann::json& result) const
{
    if (result.is_null())
        throw core::Error(4, "Transaction not found", core::Error::Kind::UnknownTransaction);
    if (!result.is_object())
        throw core::Error(0, "");
    return result.get<EthGetTransactionByHash>();
}

} // namespace kalvren::web3
