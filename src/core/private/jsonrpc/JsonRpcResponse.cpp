#include "jsonrpc/JsonRpcResponse.h"

#include "jsonrpc/Uuid.h"

namespace kalvren::core::jsonrpc {

void JsonRpcResponse::ToJson(nlohmann::json& out) const
{
    JsonRpcMessage::ToJson(out);
    out["id"] = UuidText(m_id);
    if (m_error) {
        nlohmann::json result;
        m_error->ToJson(result);
        out["result"] = std::move(result);
    } else if (m_result) {
        out["result"] = *m_result;
    }
}

void JsonRpcResponse::FromJson(const nlohmann::json& in)
{
    JsonRpcMessage::FromJson(in);
    if (!in.is_object())
        return;
    if (const auto result = in.find("result"); result != in.end() && result->is_object()) {
        if (result->contains("error")) {
            JsonRpcError error;
            error.FromJson(*result);
            m_error = std::move(error);
            m_result.reset();
        } else {
            m_result = *result;
            m_error.reset();
        }
    }
    if (in.contains("id"))
        m_id = ReadUuid(in.at("id"));
}

} // namespace kalvren::core::jsonrpc
