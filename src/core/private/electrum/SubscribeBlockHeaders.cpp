#include "electrum/SubscribeBlockHeaders.h"

SubscribeBlockHeaders::SubscribeBlockHeaders() : ElectrumRequest(QStringLiteral("blockchain.headers.subscribe"), {}) {}

std::optional<std::string> SubscribeBlockHeaders::ReadResult(const nlohmann::json& result)
{
    if (!result.is_object())
        return std::nullopt;
    const auto hex = result.find("hex");
    if (hex == result.end() || !hex->is_string())
        return std::nullopt;
    return hex->dump();
}
