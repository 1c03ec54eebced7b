#include "electrum/RequestHistoryMessage.h"

using kalvren::electrum::btc_transaction_history::BtcTransactionHistoryElement;

RequestHistoryMessage::RequestHistoryMessage(const std::string& scriptHash)
    : ElectrumRequest(QStringLiteral("blockchain.scripthash.get_history"), { QString::fromStdString(scriptHash) })
{
}

std::optional<RequestHistoryMessage::ResultType> RequestHistoryMessage::ReadResult(const nlohmann::json& result)
{
    if (!result.is_array())
        return std::nullopt;
    ResultType history;
    history.reserve(result.size());
    for (const auto& element : result)
        history.push_back(element.get<BtcTransactionHistoryElement>());
    return history;
}
