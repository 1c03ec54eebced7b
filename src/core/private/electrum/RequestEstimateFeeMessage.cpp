#include "electrum/RequestEstimateFeeMessage.h"

RequestEstimateFeeMessage::RequestEstimateFeeMessage(std::int64_t blocks)
    : ElectrumRequest(QStringLiteral("blockchain.estimatefee"), { QString::number(blocks) })
{
}

std::optional<std::string> RequestEstimateFeeMessage::ReadResult(const nlohmann::json& result)
{
    if (!result.is_number())
        return std::nullopt;
    return result.dump();
}
