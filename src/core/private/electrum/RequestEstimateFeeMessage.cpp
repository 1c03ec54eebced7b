#include "electrum/RequestEstimateFeeMessage.h"

RequestEstimateFeeMessage::RequestEstimateFeeMessage(std::int64_t blocks)
    : ElectrumRequest(QStringLiteral("blockchain.estimatefee"), { QString::number(blocks) })
{
}

std::optional<std::string> RequestEstimateFeeMessage::ReadResult(const nlohmann::json& result)
{
    // A server without an estimate may answer null instead of -1.
    if (!result.is_number() && !result.is_null())
        return std::nullopt;
    return result.dump();
}
