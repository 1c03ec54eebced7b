#include "electrum/SendTransactionMessage.h"

SendTransactionMessage::SendTransactionMessage(const std::string& rawTransactionHex)
    : ElectrumRequest(QStringLiteral("blockchain.transaction.broadcast"), { QString::fromStdString(rawTransactionHex) })
{
}

std::optional<std::string> SendTransactionMessage::ReadResult(const nlohmann::json& result)
{
    if (!result.is_string())
        return std::nullopt;
    return result.get<std::string>();
}
