#include "electrum/RequestTransactionVerboseMessage.h"

#include "network/Error.h"
#include "utils/Utils.h"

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

namespace kalvren::electrum {

bool IsUnknownTransaction(const core::Error& error)
{
    if (error.code == core::Error::kNoAnswer)
        return false;
    const std::string message = utils::StdStringToLower(error.message);
    return message.find("not found") != std::string::npos || message.find("no such mempool") != std::string::npos;
}

} // namespace kalvren::electrum
