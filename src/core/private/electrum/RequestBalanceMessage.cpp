#include "electrum/RequestBalanceMessage.h"

RequestBalanceMessage::RequestBalanceMessage(const std::string& scriptHash)
    : ElectrumRequest(QStringLiteral("blockchain.scripthash.get_balance"), { QString::fromStdString(scriptHash) })
{
}

std::optional<RequestBalanceMessage::ResultType> RequestBalanceMessage::ReadResult(const nlohmann::json& result)
{
    if (result.is_null() || (result.is_object() && result.empty())) {
        SetError(kalvren::core::Error(4, "Empty or null result"));
        return std::nullopt;
    }
    if (!result.is_object())
        return std::nullopt;
    return result.get<ResultType>();
}
