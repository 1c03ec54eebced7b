#include "electrum/RequestHistoryMessage.h"

using kalvren::electrum::btc_transaction_history::BtcTransactionHistoryElement;

namespace {

std::optional<std::vector<BtcTransactionHistoryElement>> ReadEntries(const nlohmann::json& result)
{
    if (!result.is_array())
        return std::nullopt;
    std::vector<BtcTransactionHistoryElement> entries;
    entries.reserve(result.size());
    for (const auto& element : result)
        entries.push_back(element.get<BtcTransactionHistoryElement>());
    return entries;
}

} // namespace

RequestHistoryMessage::RequestHistoryMessage(const std::string& scriptHash)
    : ElectrumRequest(QStringLiteral("blockchain.scripthash.get_history"), { QString::fromStdString(scriptHash) })
{
}

std::optional<RequestHistoryMessage::ResultType> RequestHistoryMessage::ReadResult(const nlohmann::json& result)
{
    return ReadEntries(result);
}

RequestMempoolMessage::RequestMempoolMessage(const std::string& scriptHash)
    : ElectrumRequest(QStringLiteral("blockchain.scripthash.get_mempool"), { QString::fromStdString(scriptHash) })
{
}

std::optional<RequestMempoolMessage::ResultType> RequestMempoolMessage::ReadResult(const nlohmann::json& result)
{
    return ReadEntries(result);
}
