#include "jsonrpc/JsonRpcMessage.h"

#include <nlohmann/json.hpp>

namespace kalvren::core::jsonrpc {

void JsonRpcMessage::ToJson(nlohmann::json& out) const
{
    out["jsonrpc"] = m_version;
}

void JsonRpcMessage::FromJson(const nlohmann::json& in)
{
    if (in.is_object() && in.contains("jsonrpc"))
        m_version = in.at("jsonrpc").get<std::string>();
}

} // namespace kalvren::core::jsonrpc
