#include "ethereum/RequestBroadcastTransactionResult.h"

namespace kalvren::web3 {

RequestBroadcastTransactionResult::RequestBroadcastTransactionResult(const std::string& signedTransaction)
    : Web3Request(QStringLiteral("eth_sendRawTransaction"), { QString::fromStdString(signedTransaction) })
{
}

std::string RequestBroadcastTransactionResult::ReadResult(const nlohmann::json& result) const
{
    return result.get<std::string>();
}

} // namespace kalvren::web3
