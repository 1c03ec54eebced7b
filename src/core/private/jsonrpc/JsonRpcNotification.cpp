#include "jsonrpc/JsonRpcNotification.h"

#include <nlohmann/json.hpp>

namespace kalvren::core::jsonrpc {

void JsonRpcNotification::ToJson(nlohmann::json& out) const
{
    JsonRpcMessage::ToJson(out);
    out["method"] = m_method;
    out["params"] = m_params;
}

void JsonRpcNotification::FromJson(const nlohmann::json& in)
{
    JsonRpcMessage::FromJson(in);
    if (!in.is_object())
        return;
    if (in.contains("method"))
        m_method = in.at("method").get<std::string>();
    if (in.contains("params"))
        m_params = in.at("params");
}

} // namespace kalvren::core::jsonrpc
