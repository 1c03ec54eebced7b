#include "electrum/RequestTipHeight.h"

RequestTipHeight::RequestTipHeight() : ElectrumRequest(QStringLiteral("blockchain.headers.subscribe"), {}) {}

std::optional<std::int64_t> RequestTipHeight::ReadResult(const nlohmann::json& result)
{
    if (!result.is_object())
        return std::nullopt;
    const auto height = result.find("height");
    if (height == result.end() || !height->is_number_integer())
        return std::nullopt;
    return height->get<std::int64_t>();
}
