#include "jsonrpc/JsonRpcError.h"

#include "common/JsonReading.h"

#include <nlohmann/json.hpp>

namespace kalvren::core::jsonrpc {

void JsonRpcError::ToJson(nlohmann::json& out) const
{
    nlohmann::json error { { "code", m_code }, { "message", m_message } };
    if (!m_data.is_null())
        error["data"] = m_data;
    out["error"] = std::move(error);
}

void JsonRpcError::FromJson(const nlohmann::json& in)
{
    if (!in.is_object() || !in.contains("error"))
        return;
    const auto& error = in.at("error");
    if (!error.is_object())
        throw nlohmann::json::type_error::create(302, "type must be object, but is " + std::string(error.type_name()), &error);
    if (error.contains("code")) {
        const auto& code = error.at("code");
        m_code = common::ReadInt64(code);
    }
    if (error.contains("message"))
        m_message = error.at("message").get<std::string>();
    m_data = error.contains("data") ? error.at("data") : nlohmann::json();
}

} // namespace kalvren::core::jsonrpc
