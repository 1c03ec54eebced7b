#include "electrum/SubscribeScriptHashMessage.h"

SubscribeScriptHashMessage::SubscribeScriptHashMessage(const std::string& scriptHash)
    : ElectrumRequest(QStringLiteral("blockchain.scripthash.subscribe"), { QString::fromStdString(scriptHash) })
{
}

std::optional<std::string> SubscribeScriptHashMessage::ReadResult(const nlohmann::json& result)
{
    // Servers answer null for a script hash that has no history yet: a status like any other.
    if (!result.is_string() && !result.is_null())
        return std::nullopt;
    return result.dump();
}
