#include "electrum/RequestTransactionVerboseMessage.h"

RequestTransactionVerboseMessage::RequestTransactionVerboseMessage(const std::string& transactionHash)
    : ElectrumRequest(QStringLiteral("blockchain.transaction.get"),
          { QString::fromStdString(transactionHash), QStringLiteral("true") })
{
}

std::optional<RequestTransactionVerboseMessage::ResultType> RequestTransactionVerboseMessage::ReadResult(
    const nlohmann::json& result)
{
    if (!result.is_object())
        return std::nullopt;
    return result.get<ResultType>();
}
