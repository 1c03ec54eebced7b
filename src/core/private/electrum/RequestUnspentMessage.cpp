#include "electrum/RequestUnspentMessage.h"

using kalvren::electrum::btc_utxo::BtcUtxoElement;

RequestUnspentMessage::RequestUnspentMessage(const std::string& scriptHash)
    : ElectrumRequest(QStringLiteral("blockchain.scripthash.listunspent"), { QString::fromStdString(scriptHash) })
{
}

std::optional<RequestUnspentMessage::ResultType> RequestUnspentMessage::ReadResult(const nlohmann::json& result)
{
    if (!result.is_array())
        return std::nullopt;
    ResultType outputs;
    outputs.reserve(result.size());
    for (const auto& element : result)
        outputs.push_back(element.get<BtcUtxoElement>());
    return outputs;
}
